/*
 * Reads a whole file through a raw descriptor in 64 KiB chunks, and writes a whole buffer to an
 * open descriptor; both retry calls interrupted by a signal and return the system's error
 * otherwise.
 */
#include "projects/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillet::projects {

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_from_errno(errno);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may change it.
      int err = errno;
      ::close(fd);
      return error_from_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error_from_errno(errno);
    // A short write drops only the bytes written and loops for the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quillet::projects
