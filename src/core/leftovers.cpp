/*
 * Removes work files left behind by processes that no longer run. Each cache work file's name
 * holds a prefix, a process id and a dash, and each_dead parses that id to decide whether the
 * owner is gone. A LeftoverNote records the absolute path of a work file kept outside the cache.
 * remove_noted_leftovers later reads the notes of dead processes and removes the files they name
 * along with the notes. sweep_cache_leftovers runs these over fixed cache folders at start-up.
 */
#include "core/leftovers.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <functional>

#include "core/dirs.hpp"
#include "core/fs.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotePrefix = "output-";

// A pid of zero or less, or this process's own, counts as running, so its files stay. Signal 0
// only probes, and EPERM means the process exists under another user, so it too counts as running.
bool process_runs(long pid) {
  if (pid <= 0) return true;  // not a name this code made: leave it
  if (pid == ::getpid()) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Calls `remove` with each regular file in `folder` named `prefix`, a process id and a dash
// whose process no longer runs, and with that id.
void each_dead(const fs::path& folder, std::string_view prefix,
               const std::function<void(const fs::path&, long)>& remove) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const char* digits = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    long pid = 0;
    auto [p, err] = std::from_chars(digits, end, pid);
    // With prefix "partial-", the name "partial-4242-ab" gives 4242, and from_chars stops on the
    // dash. "partial-4242" (nothing after the digits) and "partial-x-" (no digits) are skipped.
    if (err != std::errc() || p == digits || p == end || *p != '-') continue;
    std::error_code type_ec;
    if (!e.is_regular_file(type_ec) || process_runs(pid)) continue;
    remove(e.path(), pid);
  }
}

}  // namespace

std::string leftover_prefix(std::string_view prefix) {
  return std::string(prefix) + std::to_string(::getpid()) + "-";
}

void remove_leftovers(const fs::path& folder, std::string_view prefix) {
  each_dead(folder, prefix, [](const fs::path& file, long) {
    std::error_code ec;
    fs::remove(file, ec);
  });
}

LeftoverNote::LeftoverNote(const fs::path& file) {
  static std::atomic<unsigned long> counter{0};
  auto cache = app_cache_dir();
  if (!cache) return;
  std::error_code ec;
  fs::path named = fs::absolute(file, ec);
  if (ec) return;
  fs::path folder = *cache / "exports";
  fs::create_directories(folder, ec);
  // The counter keeps one process's notes apart: its first note is "output-<pid>-0" and the next
  // ends in "-1".
  fs::path note = folder / (leftover_prefix(kNotePrefix) + std::to_string(counter.fetch_add(1)));
  // The note is kept only when written in full, so after a failed write the destructor has nothing
  // to remove.
  if (write_file_atomic(note.string(), note.string() + ".tmp", named.string())) note_ = std::move(note);
}

LeftoverNote::~LeftoverNote() {
  if (note_.empty()) return;
  std::error_code ec;
  fs::remove(note_, ec);
}

void remove_noted_leftovers(const fs::path& folder) {
  each_dead(folder, kNotePrefix, [](const fs::path& note, long pid) {
    auto text = read_file(note);
    if (text && !text->empty() && text->find('\0') == std::string::npos) {
      fs::path named(*text);
      // Only a file of that process's own naming, so a damaged note removes nothing else.
      bool its_own = named.is_absolute() &&
                     named.filename().string().find("." + std::to_string(pid) + "-") != std::string::npos;
      std::error_code ec;
      // symlink_status does not follow a link, so a link at the named path is left alone; the note
      // itself is removed either way.
      if (its_own && fs::is_regular_file(fs::symlink_status(named, ec))) fs::remove(named, ec);
    }
    std::error_code ec;
    fs::remove(note, ec);
  });
}

void sweep_cache_leftovers() {
  auto cache = app_cache_dir();
  if (!cache) return;
  remove_leftovers(*cache / "previews", "partial-");
  remove_leftovers(*cache / "exports", "script-");
  remove_leftovers(*cache / "exports", "mask-");
  remove_noted_leftovers(*cache / "exports");
}

}  // namespace quillet
