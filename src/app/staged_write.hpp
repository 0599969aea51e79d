#pragma once

// A file written under a temporary name and renamed onto its target only once it is whole,
// so that the target holds either the old contents or the new, never a part; a write that
// fails or is stopped leaves no temporary file, unless it is kept to be resumed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillet {

class LeftoverNote;

// What a writer states about its temporary file.
struct StageOptions {
  // Beside the target, hidden under a fresh token (".<head>.<token><tail>") and named by a
  // record in the cache folder while it lasts, so that the next start removes it after a
  // crash. Used when `temp` is empty.
  std::string head{}, tail{};
  // Otherwise the temporary file's own path: the file to resume.
  std::filesystem::path temp{};
  // Opened as it stands when it exists, locked while the object lives (another holder's lock
  // is EWOULDBLOCK's error), and kept after a failure or a stop for the next write to go on.
  // It must be a regular file with no other name.
  bool resumable = false;
};

// A temporary file open for its target, created (0666 less the umask) afresh, never through
// a link or over another file. Unless it is committed or resumable, it goes with the object.
// A noted file is never made without its record: the cache folder full is an error.
class StagedWrite {
 public:
  StagedWrite(StagedWrite&& o) noexcept;
  StagedWrite& operator=(StagedWrite&&) = delete;
  ~StagedWrite();
  // For a program that writes the file itself.
  const std::string& path() const { return temp_; }
  int fd() const { return fd_; }
  // False when a resumable file was already there.
  bool created() const { return created_; }
  // Renames the temporary file onto the target in one step; a failed rename removes it,
  // unless it is resumable.
  Status commit();
  // Removes the temporary file.
  void discard();

 private:
  friend Result<StagedWrite> stage_write(const std::string& target, const StageOptions& how);
  StagedWrite(int fd, std::string temp, std::string target, std::unique_ptr<LeftoverNote> note);
  int fd_ = -1;
  std::string temp_;
  std::string target_;
  std::unique_ptr<LeftoverNote> note_;
  bool created_ = true;
  bool resumable_ = false;
};

Result<StagedWrite> stage_write(const std::string& target, const StageOptions& how);

// The text made in pieces: `write` hands each to `put`, which writes it, and the file is on
// disk before it is handed back. The temporary file is named after `temp_base`
// (".<temp_base>.<token>.tmp"), or after the target's file name when that is empty. No
// temporary file stays after a failure.
using PutPiece = std::function<Status(std::string_view)>;
Result<StagedWrite> stage_file_write_pieces(const std::string& target,
                                            const std::function<Status(const PutPiece& put)>& write,
                                            std::string_view temp_base = {});
Result<StagedWrite> stage_file_write(const std::string& target, std::string_view data,
                                     std::string_view temp_base = {});
// Replaces `target` whole: staged, then renamed. After a failure the target is as it was
// and no temporary file stays; after a crash the next start removes it.
Status write_file_atomic(const std::filesystem::path& target, std::string_view data);

}  // namespace quillet
