#pragma once

// Whole files: whether a path names one, reading one, and replacing one so that a crash
// at any moment leaves either the old contents or the new, never a mix.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quillet {

// A regular file, symbolic links followed; false when the path cannot be examined.
bool regular_file(const std::filesystem::path& p);

// Whether two paths name one file: the same file on disk (hard and symbolic links and other
// spellings included), or, while either is missing, the same resolved path. False when
// either cannot be resolved (an empty path among them).
bool same_file(const std::string& a, const std::string& b);

// A path the page sent, checked before anything on disk is looked at: refused when it is
// empty, not absolute (it would depend on the folder the application was started in),
// holds a NUL (the system would see a shorter path than the one checked) or is longer
// than the system takes.
Status check_request_path(std::string_view path);

// The file's bytes, or the system's error.
Result<std::string> read_file(const std::filesystem::path& p);
// Hands the file's bytes to `piece` in order, a piece at a time; the system's error on a
// failed open or read.
Status read_file_pieces(const std::filesystem::path& p,
                        const std::function<void(const unsigned char*, std::size_t)>& piece);

// Reads `n` bytes at `offset` of an open descriptor, going on after interrupted or short
// reads; fewer only at the end of the file or on an error.
std::size_t read_at(int fd, std::uint64_t offset, unsigned char* buf, std::size_t n);

// Writes every byte to an open descriptor, going on after interrupted or short writes.
Status write_all(int fd, std::string_view data);

// Whether `path` (a link there not followed) names the file open as `fd`.
bool names_open_file(const std::filesystem::path& path, int fd);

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
  const std::string& temp_path() const { return temp_; }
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
