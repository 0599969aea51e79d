#include "core/leftovers.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "core/dirs.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

bool process_runs(long pid) {
  if (pid <= 0) return true;  // not a name this code made: leave it
  if (pid == ::getpid()) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string leftover_prefix(std::string_view prefix) {
  return std::string(prefix) + std::to_string(::getpid()) + "-";
}

void remove_leftovers(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    long pid = 0;
    auto [p, err] = std::from_chars(digits, end, pid);
    if (err != std::errc() || p == digits || p == end || *p != '-') continue;
    std::error_code type_ec;
    if (!e.is_regular_file(type_ec) || process_runs(pid)) continue;
    std::error_code rm;
    fs::remove(e.path(), rm);
  }
}

void sweep_cache_leftovers() {
  auto cache = app_cache_dir();
  if (!cache) return;
  remove_leftovers(*cache / "previews", "partial-");
  remove_leftovers(*cache / "exports", "script-");
  remove_leftovers(*cache / "exports", "mask-");
}

}  // namespace quillet
