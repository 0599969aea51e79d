#pragma once

// Work files that a killed or crashed copy of the application leaves behind, and their
// removal at the next start.
//
// In the cache folder a work file's name carries the process id of the copy that writes it
// ("partial-4242-…", "script-4242-…"); the next start removes those whose process no longer
// runs. Elsewhere (an export's partial output, a replacement staged beside its target) the
// name carries a random token, and a record in the cache folder's "exports" ("work-<token>")
// names the file's folder and name. The record is locked (flock) while the work lasts, which
// a second copy of the application sees also from another PID namespace or machine; the
// next start removes the unlocked records and the files they name.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

// `prefix`, the running process's id and a dash: the start of such a file's name.
std::string leftover_prefix(std::string_view prefix);

// Removes the files in `folder` named `prefix`, a process id and a dash, whose process
// no longer runs.
void remove_leftovers(const std::filesystem::path& folder, std::string_view prefix);

// A fresh random token for a work file's name: 16 lowercase hexadecimal digits.
std::string work_token();

// The locked record of a work file outside the cache folder whose name carries
// "." + `token` + "."; the record goes with the object.
class LeftoverNote {
 public:
  LeftoverNote(const std::filesystem::path& file, std::string_view token);
  LeftoverNote(const LeftoverNote&) = delete;
  LeftoverNote& operator=(const LeftoverNote&) = delete;
  ~LeftoverNote();

 private:
  int fd_ = -1;
  std::filesystem::path note_;
};

// Removes the records in `folder` that no one holds, and each file such a record names when
// it is a regular file (not a link) directly in the folder the record names and its name
// carries the record's own token: a damaged or foreign record removes nothing else.
void remove_noted_leftovers(const std::filesystem::path& folder);

// At start-up: the partial preview proxies, the fast-export scripts and the noted work
// files of copies that are gone.
void sweep_cache_leftovers();

}  // namespace quillet
