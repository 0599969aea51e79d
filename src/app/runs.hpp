#pragma once

// The long-running calls in progress, each under its run id with its cancel handle. The
// dispatcher registers a call of a cancellable command when it arrives and removes it when
// the call answers; the cancel commands find their run here.

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"

namespace quillet {

// A run's name: the id its caller gave, or one the back end made for a call that brought
// none. The two never meet, whatever a caller's id looks like; only a caller's id can be
// named by a cancel.
struct RunKey {
  bool own = false;
  std::string id;
  auto operator<=>(const RunKey&) const = default;
};

class Runs {
 public:
  // A handle under `key` for a call of `command` about `subject` (a model id, say); none
  // when a run of that key is still going.
  std::optional<CancelHandle> begin(const RunKey& key, std::string_view command, std::string subject);
  // Removes the run, if `handle` is still the one under its key.
  void end(const RunKey& key, const CancelHandle& handle);
  // A key for a call that brought no id.
  RunKey fresh_key();

  // Cancels the run the caller named `id` when it is a call of one of `commands` (of any
  // command when none are given); whether there was one.
  bool cancel(const std::string& id, std::initializer_list<std::string_view> commands = {});
  // Cancels the run of `command` that started last (what a cancel naming no run means).
  void cancel_latest(std::string_view command);
  // Cancels every run of `command` about `subject`.
  void cancel_subject(std::string_view command, const std::string& subject);
  // Cancels every run of `command`, or every run at all (its page has gone, or the
  // application is ending).
  void cancel_all(std::string_view command = {});

 private:
  struct Run {
    std::string command;
    std::string subject;
    CancelHandle handle;
    std::uint64_t order = 0;
  };
  std::mutex m_;
  std::map<RunKey, Run> runs_;
  std::uint64_t next_ = 0;
};

}  // namespace quillet
