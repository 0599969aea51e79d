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
  // Renames the temporary file onto the target in one step.
  Status commit();

 private:
  int fd_ = -1;
  std::string temp_;
  std::string target_;
};

// The first half of write_file_atomic: the data in `temp`, on disk.
Result<StagedWrite> stage_file_write(const std::string& target, const std::string& temp,
                                     std::string_view data);
// Replaces `target` whole through `temp` (created with 0666 less the umask): written,
// flushed, renamed. After a failure the target is as it was; the temporary file may remain
// and the next write through it takes it over.
Status write_file_atomic(const std::string& target, const std::string& temp, std::string_view data);
// The same through the sibling named `target` + ".tmp".
Status write_file_atomic(const std::filesystem::path& target, std::string_view data);
// A file the user chose (a subtitle export), replaced the same way; a failed write (a full
// disk, a folder that cannot be written) leaves neither the sibling nor a partial file.
Status write_chosen_file(const std::filesystem::path& target, std::string_view data);

}  // namespace quillet
