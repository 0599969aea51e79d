#pragma once

// Work files in the cache folder carry the process id of the copy of the application that
// writes them ("partial-4242-…", "script-4242-…"); when that process was killed or crashed
// they stay behind, and the next start removes them. A work file elsewhere (an export's
// partial output beside the user's file) is noted there the same way.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

// `prefix`, the running process's id and a dash: the start of such a file's name.
std::string leftover_prefix(std::string_view prefix);

// Removes the files in `folder` named `prefix`, a process id and a dash, whose process
// no longer runs.
void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix);

// A note in the cache folder's "exports" ("output-4242-7", holding the file's absolute
// path) of a work file outside the cache folder whose name carries this process's id; the
// note goes with the object, and the next start after a crash removes both.
class LeftoverNote {
 public:
  explicit LeftoverNote(const std::filesystem::path& file);
  LeftoverNote(const LeftoverNote&) = delete;
  ~LeftoverNote();

 private:
  std::filesystem::path note_;
};

// Removes the notes in `folder` of dead processes and the files they name, when a file's
// name carries that process's id (a damaged note removes nothing else).
void remove_noted_leftovers(const std::filesystem::path& folder);

// At start-up: the partial preview proxies, the fast-export scripts and the noted partial
// outputs of dead processes.
void sweep_cache_leftovers();

}  // namespace quillet
