#include "app/runs.hpp"

#include <algorithm>
#include <vector>

namespace quillet {

std::optional<CancelHandle> Runs::begin(const std::string& id, std::string_view command,
                                        std::string subject) {
  std::lock_guard lk(m_);
  if (runs_.count(id)) return std::nullopt;
  auto handle = std::make_shared<CancelToken>();
  runs_.emplace(id, Run{std::string(command), std::move(subject), handle, next_++});
  return handle;
}

void Runs::end(const std::string& id, const CancelHandle& handle) {
  std::lock_guard lk(m_);
  if (auto it = runs_.find(id); it != runs_.end() && it->second.handle == handle) runs_.erase(it);
}

std::string Runs::fresh_id() {
  std::lock_guard lk(m_);
  // The page's own ids never begin with a blank, so these cannot meet them.
  return " run-" + std::to_string(next_++);
}

bool Runs::cancel(const std::string& id, std::initializer_list<std::string_view> commands) {
  CancelHandle h;
  {
    std::lock_guard lk(m_);
    auto it = runs_.find(id);
    if (it == runs_.end() ||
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
    for (auto& [id, run] : runs_)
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
    for (auto& [id, run] : runs_)
      if (run.command == command && run.subject == subject) hs.push_back(run.handle);
  }
  for (auto& h : hs) h->cancel();
}

void Runs::cancel_all() {
  std::vector<CancelHandle> hs;
  {
    std::lock_guard lk(m_);
    for (auto& [id, run] : runs_) hs.push_back(run.handle);
  }
  for (auto& h : hs) h->cancel();
}

}  // namespace quillet
