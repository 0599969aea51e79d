#pragma once

// What a command call carries from the page to the back end, and the channel through
// which long commands stream their messages back. The desktop shell and the command
// host each provide a ChannelSink and answer calls through the responder.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace quillet {

class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Delivers one JSON message, in order per channel; a message whose page is gone is dropped.
  virtual void send(std::uint64_t channel_id, std::string message) = 0;
};

class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id) : sink_(std::move(sink)), id_(id) {}
  void send(std::string message) const {
    if (sink_) sink_->send(id_, std::move(message));
  }
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<ChannelSink> sink_;
  std::uint64_t id_ = 0;
};

// Answers a call exactly once: ok with a JSON value's text, or failed with a JSON string.
using Respond = std::function<void(bool ok, std::string json)>;

// The arguments of one call and the readers the bodies use. Each reader fails with the
// texts the page expects ("command {name} missing required key {key}", or a text
// beginning "invalid args ").
struct Args {
  std::string command;
  json::Value args;                                          // an object
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // raw body (frames, pieces of a save)
  std::shared_ptr<ChannelSink> channels;
  bool raw = false;               // the call came with a raw body instead of JSON arguments
  CancelHandle cancel = nullptr;  // a cancellable call's handle, set by the dispatcher

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<Channel> channel(std::string_view key) const;
  // A record read with its strict reader from the member `key`.
  template <class T>
  Result<T> record(std::string_view key, bool (*read)(json::Reader&, T&)) const {
    return read_member<T>(key, read);
  }
  std::optional<std::string> header(std::string_view name) const;

  AppError missing(std::string_view key) const;
  AppError invalid(std::string_view key, const std::string& reason) const;

 private:
  // The member `key` read by `read(reader, value)`.
  template <class T, class Read>
  Result<T> read_member(std::string_view key, Read&& read) const {
    const json::Value* v = args.get(key);
    if (!v) return missing(key);
    T out{};
    json::Error err;
    if (!json::read_from_value(
            *v, [&](json::Reader& r) { return read(r, out); }, err))
      return invalid(key, err.to_string());
    return out;
  }
  template <class T>
  Result<T> read_with(std::string_view key, bool (json::Reader::*read)(T&)) const {
    return read_member<T>(key, [read](json::Reader& r, T& out) { return (r.*read)(out); });
  }
};

struct Call {
  Args args;
  Respond respond;
};

std::string command_not_found_text(std::string_view name);

}  // namespace quillet
