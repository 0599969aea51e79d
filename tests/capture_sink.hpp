/*
 * A test sink that stores every channel message under a mutex and parses them back into JSON
 * values in the order sent.
 */
#pragma once

// A channel sink that keeps every message, for tests that call module code directly.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ipc.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"

namespace quillet::testing {

class CaptureSink : public ChannelSink {
 public:
  void send(std::uint64_t, std::string message) override {
    std::lock_guard lk(m_);
    messages_.push_back(std::move(message));
  }
  std::vector<std::string> messages() const {
    std::lock_guard lk(m_);
    // Returns a copy taken under the lock, so tests can read while a run is still sending.
    return messages_;
  }
  std::vector<json::Value> values() const {
    std::vector<json::Value> out;
    // Each message gives one value, so indices line up with messages().
    for (const auto& m : messages()) {
      json::Value v;
      json::Error e;
      json::parse(m, v, e);
      out.push_back(std::move(v));
    }
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> messages_;
};

inline std::pair<std::shared_ptr<CaptureSink>, Channel> capture_channel() {
  auto sink = std::make_shared<CaptureSink>();
  return {sink, Channel(sink, 1)};
}

inline std::string kind_of(const json::Value& v) {
  const json::Value* k = v.get("kind");
  // An absent or non-string kind gives an empty string.
  return k && k->as_string() ? *k->as_string() : std::string();
}

// rt::block_on for tasks whose result has no default value.
template <class T>
T block_on_value(rt::Task<T> task) {
  // The result passes through std::optional, which has a default value, and is unwrapped once the
  // task finishes.
  auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> { co_return co_await std::move(t); };
  return std::move(*rt::block_on(wrapped(std::move(task))));
}

}  // namespace quillet::testing
