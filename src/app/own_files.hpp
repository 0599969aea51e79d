#pragma once

// The application's own files (the recent list, the window state, the key-value stores),
// as opposed to the user's projects: read even when another editor put a byte-order mark
// in front, and, when they cannot be read, moved aside rather than replaced, so that the
// user's work in them is never lost.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quillet {

// The file's text without a leading UTF-8 byte-order mark; none when there is no file or an
// empty one.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& file);

// Renames an unreadable file to "<name>.unreadable-<UTC time>" beside it (never over
// another file) and remembers it for the interface. The new path, or the system's error
// (also when it is not a regular file).
Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& file);

struct SetAsideFile {
  std::string file;     // the file's own name, "recents.json"
  std::string kept_as;  // where it is now
  bool operator==(const SetAsideFile&) const = default;
};
// Every file set aside since the process started, oldest first.
std::vector<SetAsideFile> set_aside_files();

}  // namespace quillet
