/*
 * Keeps the runs in progress in one map under one mutex, keyed so that a caller's id and a
 * back-end key never collide. begin and end bracket each call, and the cancel methods find runs by
 * id, by command or by subject. Each cancel copies the handles out under the lock and cancels them
 * only after releasing it, so wakers never run with the map's mutex held.
 */
#include "app/runs.hpp"

#include <algorithm>
#include <vector>

namespace quillet {

std::optional<CancelHandle> Runs::begin(const RunKey& key, std::string_view command, std::string subject) {
  std::lock_guard lk(m_);
  if (runs_.count(key)) return std::nullopt;
  auto handle = std::make_shared<CancelToken>();
  // next_ is also the start order that cancel_latest compares, and fresh_key draws from the same
  // counter, so no two runs share an order.
  runs_.emplace(key, Run{std::string(command), std::move(subject), handle, next_++});
  return handle;
}

void Runs::end(const RunKey& key, const CancelHandle& handle) {
  std::lock_guard lk(m_);
  // An end whose handle is no longer the one under its key changes nothing, so a late end cannot
  // remove a later run begun under the same key.
  if (auto it = runs_.find(key); it != runs_.end() && it->second.handle == handle) runs_.erase(it);
}

RunKey Runs::fresh_key() {
  std::lock_guard lk(m_);
  return {true, std::to_string(next_++)};
}

bool Runs::cancel(const std::string& id, std::initializer_list<std::string_view> commands) {
  CancelHandle h;
  {
    std::lock_guard lk(m_);
    auto it = runs_.find(RunKey{false, id});
    if (it == runs_.end()) return false;
    if (commands.size() != 0 &&
        std::find(commands.begin(), commands.end(), it->second.command) == commands.end())
      return false;
    h = it->second.handle;
  }
  h->cancel();
  return true;
}

void Runs::cancel_latest(std::string_view command) {
  CancelHandle h;
  {
    std::lock_guard lk(m_);
    std::uint64_t best = 0;
    for (auto& [key, run] : runs_)
      if (run.command == command && (!h || run.order > best)) {
        h = run.handle;
        best = run.order;
      }
  }
  if (h) h->cancel();
}

void Runs::cancel_subject(std::string_view command, const std::string& subject) {
  std::vector<CancelHandle> hs;
  {
    std::lock_guard lk(m_);
    for (auto& [key, run] : runs_)
      if (run.command == command && run.subject == subject) hs.push_back(run.handle);
  }
  for (auto& h : hs) h->cancel();
}

void Runs::cancel_all(std::string_view command) {
  std::vector<CancelHandle> hs;
  {
    std::lock_guard lk(m_);
    for (auto& [key, run] : runs_)
      if (command.empty() || run.command == command) hs.push_back(run.handle);
  }
  for (auto& h : hs) h->cancel();
}

}  // namespace quillet
