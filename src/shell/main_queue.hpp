#pragma once

// Work for the main thread, posted from any thread and run there in the order posted; and
// the channel sink of one page, whose messages are dropped once another page has loaded.

#include <cstdint>
#include <functional>
#include <string>

#include "app/ipc.hpp"

namespace quillet {

void run_on_main(std::function<void()> fn);

// Delivers one channel message to the page on the main thread.
using DeliverMessage = void (*)(std::uint64_t channel_id, const std::string& message);
// The generation of the page now shown (read on the main thread).
using CurrentPage = std::uint64_t (*)();

class PageSink : public ChannelSink {
 public:
  PageSink(std::uint64_t generation, DeliverMessage deliver, CurrentPage current)
      : generation_(generation), deliver_(deliver), current_(current) {}
  void send(std::uint64_t channel_id, std::string message) override;

 private:
  std::uint64_t generation_;
  DeliverMessage deliver_;
  CurrentPage current_;
};

}  // namespace quillet
