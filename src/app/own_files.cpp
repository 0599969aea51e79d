#include "app/own_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "base/fs.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::mutex set_aside_mutex;
std::vector<SetAsideFile> set_aside_list;

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

// Renames without replacing; false with errno EEXIST when `to` is taken.
bool rename_new(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link refuses a taken name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  return ::unlink(from.c_str()) == 0;
}

}  // namespace

Result<std::optional<std::string>> read_own_file(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec) && !ec) return std::optional<std::string>();
  auto text = read_file(file);
  if (!text) return std::move(text).error();
  // An empty file holds nothing to keep.
  if (text->empty()) return std::optional<std::string>();
  if (text->starts_with(kBom)) text->erase(0, kBom.size());
  return std::optional<std::string>(std::move(*text));
}

Result<fs::path> set_aside_unreadable(const fs::path& file) {
  // Only a file: a folder in its place is not the application's to move.
  if (!regular_file(file)) return error_from_errno(EISDIR);
  std::string base = file.string() + ".unreadable-" + utc_stamp();
  fs::path kept = base;
  for (int n = 2; !rename_new(file, kept); ++n) {
    if (errno != EEXIST || n > 100) return error_from_errno(errno);
    kept = base + "-" + std::to_string(n);
  }
  std::lock_guard lk(set_aside_mutex);
  set_aside_list.push_back({file.filename().string(), kept.string()});
  return kept;
}

std::vector<SetAsideFile> set_aside_files() {
  std::lock_guard lk(set_aside_mutex);
  return set_aside_list;
}

}  // namespace quillet
