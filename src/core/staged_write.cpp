/*
 * Writes a file's replacement to a fresh temporary file beside the target, then renames it over
 * the target. StagedWriteMaker creates the temporary file together with its LeftoverNote, and
 * stage_file_write_pieces fills and syncs it. The caller then commits or lets the object go; its
 * destructor unlinks any uncommitted temporary file and drops the note. An fd_ of -1 marks a write
 * that has already ended.
 */
#include "core/staged_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/fs.hpp"
#include "core/leftovers.hpp"
#include "core/path_names.hpp"

namespace quillet {

StagedWrite::StagedWrite(int fd, std::string temp, std::string target, std::unique_ptr<LeftoverNote> note)
    : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), note_(std::move(note)) {}

StagedWrite::StagedWrite(StagedWrite&& o) noexcept
    : fd_(o.fd_), temp_(std::move(o.temp_)), target_(std::move(o.target_)), note_(std::move(o.note_)) {
  // The moved-from object then counts as already ended, so its destructor removes nothing.
  o.fd_ = -1;
}

StagedWrite::~StagedWrite() { abandon(); }

void StagedWrite::abandon() {
  // This early return makes repeated calls, and destruction after commit, do nothing.
  if (fd_ < 0) return;
  ::unlink(temp_.c_str());
  ::close(fd_);
  fd_ = -1;
  // Resetting the note removes its record, since no temporary file is left for the sweep.
  note_.reset();
}

Status StagedWrite::commit() {
  if (fd_ < 0) return AppError::other("the staged write of " + target_ + " was already ended");
  Status st;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    st = error_from_errno(errno);
    ::unlink(temp_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  note_.reset();
  return st;
}

class StagedWriteMaker {
 public:
  // A fresh temporary file for `target`, noted before it exists so that a crash at any
  // moment leaves nothing the start-up sweep cannot find.
  static Result<StagedWrite> open(const std::string& target, std::string_view temp_base) {
    std::string base(temp_base.empty() ? path_names::file_name(target).value_or("file") : temp_base);
    // attempt runs from 0 to 2, so a name already taken (EEXIST) gets up to three fresh tokens
    // before the error is returned; any other failure ends the loop at once. A failed try's note
    // is destroyed with its unique_ptr.
    for (int attempt = 0;; ++attempt) {
      std::string token = work_token();
      std::string temp = path_names::with_file_name(target, "." + base + "." + token + ".tmp");
      auto note = std::make_unique<LeftoverNote>(temp, token);
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) return StagedWrite(fd, std::move(temp), target, std::move(note));
      if (errno != EEXIST || attempt == 2) return error_from_errno(errno);
    }
  }
  static int descriptor(const StagedWrite& s) { return s.fd_; }
};

Result<StagedWrite> stage_file_write(const std::string& target, std::string_view data,
                                     std::string_view temp_base) {
  return stage_file_write_pieces(
      target, [&](const PutPiece& put) { return put(data); }, temp_base);
}

Result<StagedWrite> stage_file_write_pieces(const std::string& target,
                                            const std::function<Status(const PutPiece& put)>& write,
                                            std::string_view temp_base) {
  auto staged = StagedWriteMaker::open(target, temp_base);
  if (!staged) return std::move(staged).error();
  int out = StagedWriteMaker::descriptor(*staged);
  // On a failed piece or fsync, returning drops the staged object, whose destructor unlinks the
  // temporary file and removes its note.
  if (auto st = write([out](std::string_view piece) { return write_all(out, piece); }); !st)
    return std::move(st).error();
  // On disk before the rename, so a crash never leaves the target naming an empty file.
  if (::fsync(out) != 0) return error_from_errno(errno);
  return staged;
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view data) {
  auto staged = stage_file_write(target.string(), data);
  if (!staged) return std::move(staged).error();
  return staged->commit();
}

}  // namespace quillet
