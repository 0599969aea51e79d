#pragma once

// Whole files: whether a path names one, reading one, and replacing one so that a crash
// at any moment leaves either the old contents or the new, never a mix.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// A replacement written to its temporary file, flushed to disk and not yet renamed. It
// holds the temporary file's lock, so no other write through the same temporary file
// (another thread or another process) can interleave with it.
class StagedWrite {
 public:
  StagedWrite(int fd, std::string temp, std::string target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  StagedWrite(StagedWrite&& o) noexcept;
  StagedWrite& operator=(StagedWrite&&) = delete;
  ~StagedWrite();
  const std::string& temp_path() const { return temp_; }
  // Renames the temporary file onto the target in one step; a failed rename removes it.
  Status commit();
  // Removes the temporary file and lets the lock go.
  void abandon();

 private:
  int fd_ = -1;
  std::string temp_;
  std::string target_;
};

// The first half of write_file_atomic: the data in `temp`, on disk; no `temp` after a failure.
Result<StagedWrite> stage_file_write(const std::string& target, const std::string& temp,
                                     std::string_view data);
// The same with the text made in pieces: `write` hands each to `put`, which writes it.
using PutPiece = std::function<Status(std::string_view)>;
Result<StagedWrite> stage_file_write_pieces(const std::string& target, const std::string& temp,
                                            const std::function<Status(const PutPiece& put)>& write);
// Replaces `target` whole through `temp` (created with 0666 less the umask): written,
// flushed, renamed. After a failure the target is as it was and the temporary file is gone;
// only a crash leaves it, and the next write through it takes it over.
Status write_file_atomic(const std::string& target, const std::string& temp, std::string_view data);
// The same through the sibling named `target` + ".tmp".
Status write_file_atomic(const std::filesystem::path& target, std::string_view data);
// A file the user chose (a subtitle export), replaced the same way; a failed write (a full
// disk, a folder that cannot be written) leaves neither the sibling nor a partial file.
Status write_chosen_file(const std::filesystem::path& target, std::string_view data);

}  // namespace quillet
