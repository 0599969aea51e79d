#pragma once

// Replacing a file so that a crash at any moment leaves either the old contents or the new,
// never a mix.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quillet {

class LeftoverNote;

// A replacement of a target written beside it under a name of its own
// (".<name>.<token>.tmp"), created afresh (never through a link or over another file),
// noted for the start-up sweep, on disk, and not yet renamed. Unless it is committed, the
// temporary file is removed with the object.
class StagedWrite {
 public:
  StagedWrite(StagedWrite&& o) noexcept;
  StagedWrite& operator=(StagedWrite&&) = delete;
  ~StagedWrite();
  // Renames the temporary file onto the target in one step; a failed rename removes it.
  Status commit();
  // Removes the temporary file.
  void abandon();

 private:
  friend class StagedWriteMaker;
  StagedWrite(int fd, std::string temp, std::string target, std::unique_ptr<LeftoverNote> note);
  int fd_ = -1;
  std::string temp_;
  std::string target_;
  std::unique_ptr<LeftoverNote> note_;
};

// The text made in pieces: `write` hands each to `put`, which writes it. The temporary file
// is named after `temp_base`, or after the target's file name when that is empty; it is
// created with 0666 less the umask. No temporary file stays after a failure.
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
