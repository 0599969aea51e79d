#pragma once

// Work files in the cache folder carry the process id of the copy of the application that
// writes them ("partial-4242-…", "script-4242-…"); when that process was killed or crashed
// they stay behind, and the next start removes them.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

// `prefix`, the running process's id and a dash: the start of such a file's name.
std::string leftover_prefix(std::string_view prefix);

// Removes the files in `folder` named `prefix`, a process id and a dash, whose process
// no longer runs.
void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix);

// At start-up: the partial preview proxies and the fast-export scripts of dead processes.
void sweep_cache_leftovers();

}  // namespace quillet
