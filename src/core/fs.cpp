#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

namespace quillet {

bool regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code e1, e2, e3, e4;
  auto aa = std::filesystem::absolute(a, e1);
  auto ab = std::filesystem::absolute(b, e2);
  if (e1 || e2) return false;
  auto ra = std::filesystem::weakly_canonical(aa, e3);
  auto rb = std::filesystem::weakly_canonical(ab, e4);
  return !e3 && !e4 && ra == rb;
}

Status check_request_path(std::string_view path) {
  if (path.empty()) return AppError::other("No file was given: the path is empty.");
  if (path.find('\0') != std::string_view::npos)
    return AppError::other("This path holds a NUL character, which no file name can hold.");
  if (path.size() >= PATH_MAX) return error_from_errno(ENAMETOOLONG);
  if (path.front() != '/')
    return AppError::other("Not a full path (it must begin with \"/\"): " + std::string(path));
  return {};
}

Status read_file_pieces(const std::filesystem::path& p,
                        const std::function<void(const unsigned char*, std::size_t)>& piece) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  std::vector<unsigned char> buf(1 << 18);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return error_from_errno(err);
    }
    if (n == 0) break;
    piece(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

Result<std::string> read_file(const std::filesystem::path& p) {
  std::string out;
  auto st = read_file_pieces(p, [&](const unsigned char* data, std::size_t n) {
    out.append(reinterpret_cast<const char*>(data), n);
  });
  if (!st) return std::move(st).error();
  return out;
}

std::size_t read_at(int fd, std::uint64_t offset, unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_from_errno(errno);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

StagedWrite::StagedWrite(StagedWrite&& o) noexcept
    : fd_(o.fd_), temp_(std::move(o.temp_)), target_(std::move(o.target_)) {
  o.fd_ = -1;
}

StagedWrite::~StagedWrite() {
  if (fd_ >= 0) ::close(fd_);
}

void StagedWrite::abandon() {
  // Removed while the lock is held; a writer waiting on the same file then starts afresh.
  ::unlink(temp_.c_str());
  ::close(fd_);
  fd_ = -1;
}

Status StagedWrite::commit() {
  // Renamed while the lock is held, so a waiting writer cannot truncate what is now the target.
  Status st;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    st = error_from_errno(errno);
    ::unlink(temp_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  return st;
}

namespace {

// Opens the temporary file and takes its lock. Every write of one target goes through the
// same temporary path, so the lock serialises them, across threads and processes alike.
Result<int> open_locked_temp(const std::string& temp) {
  while (true) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return error_from_errno(errno);
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return fd;  // no locking on this file system: write unguarded
    // A writer that held the lock before us has renamed the file we opened onto its target;
    // writing there would change the target in place, so start over on a fresh file.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(temp.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
}

}  // namespace

Result<StagedWrite> stage_file_write(const std::string& target, const std::string& temp,
                                     std::string_view data) {
  return stage_file_write_pieces(target, temp, [&](const PutPiece& put) { return put(data); });
}

Result<StagedWrite> stage_file_write_pieces(const std::string& target, const std::string& temp,
                                            const std::function<Status(const PutPiece& put)>& write) {
  auto fd = open_locked_temp(temp);
  if (!fd) return std::move(fd).error();
  StagedWrite staged(*fd, temp, target);
  auto failed = [&](int err) {
    staged.abandon();
    return error_from_errno(err);
  };
  if (::ftruncate(*fd, 0) != 0) return failed(errno);
  int out = *fd;
  if (auto st = write([out](std::string_view piece) { return write_all(out, piece); }); !st) {
    staged.abandon();
    return std::move(st).error();
  }
  // On disk before the rename, so a crash never leaves the target naming an empty file.
  if (::fsync(*fd) != 0) return failed(errno);
  return staged;
}

Status write_file_atomic(const std::string& target, const std::string& temp, std::string_view data) {
  auto staged = stage_file_write(target, temp, data);
  if (!staged) return std::move(staged).error();
  return staged->commit();
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view data) {
  return write_file_atomic(target.string(), target.string() + ".tmp", data);
}

Status write_chosen_file(const std::filesystem::path& target, std::string_view data) {
  auto temp = target.string() + ".tmp";
  auto st = write_file_atomic(target.string(), temp, data);
  if (!st) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  }
  return st;
}

}  // namespace quillet
