/*
 * Small POSIX helpers for files and open descriptors: type and identity checks through stat, a
 * guard on paths the page sends, and read and write loops that retry after EINTR. read_file builds
 * on read_file_pieces, which streams the file through one reused buffer. A failed open, read or
 * write becomes an Io error through error_from_errno.
 */
#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace quillet {

bool regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // When both stat calls succeed, device plus inode decide, so two hard links or two spellings of
  // one path compare equal.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code e1, e2, e3, e4;
  auto aa = std::filesystem::absolute(a, e1);
  auto ab = std::filesystem::absolute(b, e2);
  if (e1 || e2) return false;
  // weakly_canonical resolves the existing leading part and normalizes the rest, so "/a/b/../c"
  // and "/a/c" compare equal even while c is missing.
  auto ra = std::filesystem::weakly_canonical(aa, e3);
  auto rb = std::filesystem::weakly_canonical(ab, e4);
  return !e3 && !e4 && ra == rb;
}

Status check_request_path(std::string_view path) {
  if (path.empty()) return AppError::other("No file was given: the path is empty.");
  if (path.find('\0') != std::string_view::npos)
    return AppError::other("This path holds a NUL character, which no file name can hold.");
  // PATH_MAX counts the terminating NUL, so the longest path accepted has PATH_MAX - 1 bytes.
  if (path.size() >= PATH_MAX) return error_from_errno(ENAMETOOLONG);
  if (path.front() != '/')
    return AppError::other("Not a full path (it must begin with \"/\"): " + std::string(path));
  return {};
}

Status read_file_pieces(const std::filesystem::path& p,
                        const std::function<void(const unsigned char*, std::size_t)>& piece) {
  // O_CLOEXEC keeps the descriptor from passing into programs started by exec.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  // 1 << 18 is 262144 bytes per read; piece may be handed fewer bytes on any call.
  std::vector<unsigned char> buf(1 << 18);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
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
    // 0 means end of file and a negative value means an error other than EINTR; either way the
    // count so far is returned, so a caller tells a short read from a full one only by comparing
    // the result with n.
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

bool names_open_file(const std::filesystem::path& path, int fd) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace quillet
