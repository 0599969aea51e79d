#pragma once

// The long-running calls in progress, each under its run id with its cancel handle. The
// dispatcher registers a call of a cancellable command when it arrives and removes it when
// the call answers; the cancel commands find their run here.

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/cancel.hpp"

namespace quillet {

class Runs {
 public:
  // A handle under `id` for a call of `command` about `subject` (a model id, say); none
  // when a run of that id is still going.
  std::optional<CancelHandle> begin(const std::string& id, std::string_view command, std::string subject);
  // Removes the run, if `handle` is still the one under its id.
  void end(const std::string& id, const CancelHandle& handle);
  // An id for a call that brought none.
  std::string fresh_id();

  // Cancels the run `id` when it is a call of one of `commands`; whether there was one.
  bool cancel(const std::string& id, std::initializer_list<std::string_view> commands);
  // Cancels the run of `command` that started last (what a cancel naming no run means).
  void cancel_latest(std::string_view command);
  // Cancels every run of `command` about `subject`.
  void cancel_subject(std::string_view command, const std::string& subject);
  // Cancels every run (the application is ending).
  void cancel_all();

 private:
  struct Run {
    std::string command;
    std::string subject;
    CancelHandle handle;
    std::uint64_t order = 0;
  };
  std::mutex m_;
  std::unordered_map<std::string, Run> runs_;
  std::uint64_t next_ = 0;
};

}  // namespace quillet
