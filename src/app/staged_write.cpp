#include "app/staged_write.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/leftovers.hpp"
#include "base/fs.hpp"
#include "base/path_names.hpp"
#include "base/thread_role.hpp"

namespace quillet {

StagedWrite::StagedWrite(int fd, std::string temp, std::string target, std::unique_ptr<LeftoverNote> note)
    : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), note_(std::move(note)) {}

StagedWrite::StagedWrite(StagedWrite&& o) noexcept
    : fd_(o.fd_),
      temp_(std::move(o.temp_)),
      target_(std::move(o.target_)),
      note_(std::move(o.note_)),
      created_(o.created_),
      resumable_(o.resumable_) {
  o.fd_ = -1;
}

StagedWrite::~StagedWrite() {
  if (!resumable_) discard();
  if (fd_ >= 0) ::close(fd_);
}

void StagedWrite::discard() {
  if (fd_ < 0) return;
  ::unlink(temp_.c_str());
  ::close(fd_);
  fd_ = -1;
  note_.reset();
}

Status StagedWrite::commit() {
  if (fd_ < 0) return AppError::other("the staged write of " + target_ + " was already ended");
  Status st;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    st = error_from_errno(errno);
    if (!resumable_) ::unlink(temp_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  note_.reset();
  return st;
}

Result<StagedWrite> stage_write(const std::string& target, const StageOptions& how) {
  assert_may_block();
  for (int attempt = 0;; ++attempt) {
    std::string temp = how.temp.string();
    std::unique_ptr<LeftoverNote> note;
    if (temp.empty()) {
      std::string token = work_token();
      temp = path_names::with_file_name(target, "." + how.head + "." + token + how.tail);
      // Noted before the file exists, so that a crash at any moment leaves nothing the
      // start-up sweep cannot find; without a record the file is not made at all.
      note = std::make_unique<LeftoverNote>(temp, token);
      if (!note->held())
        return AppError::other("Cannot start writing " + target +
                               ": its work file could not be recorded in the cache folder (" +
                               note->failure() + "). Free some space there and try again.");
    }
    struct stat before {};
    bool existed = how.resumable && ::lstat(temp.c_str(), &before) == 0;
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (how.resumable ? 0 : O_EXCL);
    int fd = ::open(temp.c_str(), flags, 0666);
    if (fd < 0) return error_from_errno(errno);
    // A file kept to resume must be ours alone: not a device or a pipe, and not a second
    // name of someone's file, which the write would append to.
    struct stat st {};
    bool examined = ::fstat(fd, &st) == 0;
    int err = errno;
    if (!examined || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      ::close(fd);
      if (!examined) return error_from_errno(err);
      return AppError::other("The work file " + temp +
                             " is not a regular file with a single name; remove it and try again.");
    }
    StagedWrite staged(fd, std::move(temp), target, std::move(note));
    staged.created_ = !existed;
    staged.resumable_ = how.resumable;
    if (!how.resumable) return staged;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return error_from_errno(errno);
    // The lock counts only if the name still leads to the file locked: another writer may
    // have moved it into place or removed it in between.
    if (names_open_file(staged.temp_, fd)) return staged;
    if (attempt == 2) return error_from_errno(EWOULDBLOCK);
  }
}

Result<StagedWrite> stage_file_write(const std::string& target, std::string_view data,
                                     std::string_view temp_base) {
  return stage_file_write_pieces(
      target, [&](const PutPiece& put) { return put(data); }, temp_base);
}

Result<StagedWrite> stage_file_write_pieces(const std::string& target,
                                            const std::function<Status(const PutPiece& put)>& write,
                                            std::string_view temp_base) {
  std::string head(temp_base.empty() ? path_names::file_name(target).value_or("file") : temp_base);
  auto staged = stage_write(target, {.head = head, .tail = ".tmp"});
  if (!staged) return std::move(staged).error();
  int out = staged->fd();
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
