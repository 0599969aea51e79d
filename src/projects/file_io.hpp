#pragma once

// Whole-file reads and writes for the small JSON files of projects and the recent list.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quillet::projects {

// The file's bytes, or the system's error.
Result<std::string> read_whole_file(const std::string& path);
// Writes every byte to an open descriptor, going on after interrupted or short writes.
Status write_all(int fd, std::string_view data);

}  // namespace quillet::projects
