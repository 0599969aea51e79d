#pragma once

// Whole files: whether a path names one, reading one, writing all of a text to one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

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

}  // namespace quillet
