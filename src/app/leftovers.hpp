#pragma once

// Work files that a killed or crashed copy of the application leaves behind, and their
// removal at the next start.
//
// A work file's name carries a random token, and a record in the cache folder's "exports"
// ("work-<token>") names the file's folder and name. The record is locked (flock) while the
// work lasts, which a second copy of the application sees also from another PID namespace
// or machine, and which an in-place restart lets go; the next start removes the unlocked
// records and the files they name.

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

// A fresh random token for a work file's name: 16 lowercase hexadecimal digits.
std::string work_token();

// The locked record of a work file whose name carries "." + `token` + "."; the record goes
// with the object. Without one (the cache folder full or unwritable) nothing would remove the
// file after a crash: `failure` then says why.
class LeftoverNote {
 public:
  LeftoverNote(const std::filesystem::path& file, std::string_view token);
  LeftoverNote(const LeftoverNote&) = delete;
  LeftoverNote& operator=(const LeftoverNote&) = delete;
  ~LeftoverNote();
  bool held() const { return fd_ >= 0; }
  const std::string& failure() const { return failure_; }

 private:
  int fd_ = -1;
  std::filesystem::path note_;
  std::string failure_;
};

// Removes the records in `folder` that no one holds, and each file such a record names when
// it is a regular file (not a link) directly in the folder the record names and its name
// carries the record's own token: a damaged or foreign record removes nothing else.
void remove_noted_leftovers(const std::filesystem::path& folder);

// At start-up: the noted work files (partial previews and exports, fast-export scripts and
// masks, staged replacements) of copies that are gone.
void sweep_cache_leftovers();

}  // namespace quillet
