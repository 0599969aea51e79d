/*
 * Keeps and sweeps the records of work files. work_token names a work file, and a LeftoverNote
 * creates and locks its record "work-<token>" in the cache's exports folder until the note is
 * destroyed. At start-up, sweep_cache_leftovers hands that folder to remove_noted_leftovers, which
 * takes every record it can lock and removes it along with the file it names.
 */
#include "app/leftovers.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/dirs.hpp"
#include "base/fs.hpp"
#include "base/thread_role.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotePrefix = "work-";
constexpr std::size_t kTokenLength = 16;

bool is_token(std::string_view s) {
  if (s.size() != kTokenLength) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The file a record names ("<folder>\0<name>"), removed only when it is the record's own.
void remove_noted_file(std::string_view text, std::string_view token) {
  // Exactly one NUL must split folder from name; a record with none, or with several, removes
  // nothing.
  std::size_t cut = text.find('\0');
  if (cut == std::string_view::npos || text.find('\0', cut + 1) != std::string_view::npos) return;
  std::string folder(text.substr(0, cut)), name(text.substr(cut + 1));
  // For the token 0123456789abcdef, "clip.0123456789abcdef.mp4" passes and
  // "clip-0123456789abcdef.mp4" does not.
  bool its_own = fs::path(folder).is_absolute() && name.find('/') == std::string::npos &&
                 name.find("." + std::string(token) + ".") != std::string::npos;
  if (!its_own) return;
  // The check and the removal both go through the opened folder; a link or a non-regular file
  // under the name is left in place.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    ::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
}

}  // namespace

std::string work_token() {
  // Without a random source the library aborts: nothing here can name files safely then.
  static const int ready = sodium_init();
  (void)ready;
  // Eight random bytes give sixteen hex digits; hex keeps one more byte for the terminating NUL.
  unsigned char raw[kTokenLength / 2];
  randombytes_buf(raw, sizeof raw);
  char hex[kTokenLength + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

LeftoverNote::LeftoverNote(const fs::path& file, std::string_view token) {
  assert_may_block();
  auto cache = app_cache_dir();
  if (!cache) {
    failure_ = display_app_error(cache.error());
    return;
  }
  std::error_code ec;
  // Made absolute because the sweep removes only files whose recorded folder is absolute.
  fs::path named = fs::absolute(file, ec);
  if (ec || named.filename().empty()) {
    failure_ = ec ? ec.message() : "the work file has no name";
    return;
  }
  fs::path folder = *cache / "exports";
  // A failure here shows up as the open's failure below.
  fs::create_directories(folder, ec);
  fs::path note = folder / (std::string(kNotePrefix) + std::string(token));
  auto fail = [&](int err) { failure_ = note.string() + ": " + os_error_text(err); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_EXCL refuses a record that already exists, and O_NOFOLLOW refuses a link in its place.
    int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      fail(errno);
      return;
    }
    // A sweep may have taken the record while it was still empty and removed it: then the
    // name no longer leads to the file locked, and a new record is made.
    if (::flock(fd, LOCK_EX) != 0) {
      fail(errno);
      ::close(fd);
      return;
    }
    if (!names_open_file(note, fd)) {
      ::close(fd);
      continue;
    }
    std::string text = named.parent_path().string() + '\0' + named.filename().string();
    if (auto st = write_all(fd, text); !st) {
      failure_ = note.string() + ": " + display_app_error(st.error());
      ::unlink(note.c_str());
      ::close(fd);
      return;
    }
    // Keeping the descriptor keeps the lock until the destructor.
    fd_ = fd;
    note_ = std::move(note);
    return;
  }
  failure_ = note.string() + ": the record kept disappearing";
}

// The record is removed while it is still locked, so no sweep can take it between the two steps.
LeftoverNote::~LeftoverNote() {
  if (fd_ < 0) return;
  ::unlink(note_.c_str());
  ::close(fd_);
}

void remove_noted_leftovers(const fs::path& folder) {
  assert_may_block();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string name = e.path().filename().string();
    if (!name.starts_with(kNotePrefix) || !is_token(std::string_view(name).substr(kNotePrefix.size())))
      continue;
    // Never through a link, never a record someone holds.
    int fd = ::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only records under 65536 bytes are read, so a damaged record cannot force a large read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_open_file(e.path(), fd)) {
      std::string text(static_cast<std::size_t>(st.st_size), '\0');
      // A short read shrinks the text to what was read.
      text.resize(read_at(fd, 0, reinterpret_cast<unsigned char*>(text.data()), text.size()));
      remove_noted_file(text, std::string_view(name).substr(kNotePrefix.size()));
      ::unlink(e.path().c_str());
    }
    ::close(fd);
  }
}

void sweep_cache_leftovers() {
  auto cache = app_cache_dir();
  if (!cache) return;
  remove_noted_leftovers(*cache / "exports");
}

}  // namespace quillet
