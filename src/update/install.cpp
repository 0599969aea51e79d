/*
 * Installs an update package. make_update_work_dir first sweeps stale work folders, then creates
 * and flock-locks a new one beside the installation. install_package unpacks the tar into
 * work/"app", vetting each member's path, link target and type before it is written. It then
 * checks for the executable and exchanges the two folders in one renameat2 call. The name prefix
 * from work_prefix ties the sweep to creation, and the lock held by UpdateWorkDir's descriptor is
 * what keeps a live work folder from being swept.
 */
#include "update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/fs.hpp"
#include "base/thread_role.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// For an install_dir of "/opt/quillet" this gives ".quillet.update-", a hidden name in the same
// parent folder, so the later rename stays within one file system.
std::string work_prefix(const fs::path& install_dir) {
  return "." + install_dir.filename().string() + ".update-";
}

// A member path made relative and plain: "./a/b" → "a/b"; none when it is absolute or
// climbs with "..".
std::optional<fs::path> member_path(std::string_view name) {
  // Each component is checked: "a/../b" is refused although it ends inside, and "./" or "." yields
  // an empty path, which the caller skips as the folder itself.
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return std::nullopt;
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// Whether a link at `member` pointing to `target` stays inside the folder.
bool link_stays_inside(const fs::path& member, std::string_view target) {
  // depth starts at the number of folders above the member and moves with each target component,
  // failing once it drops below zero. For member "lib/x" (depth 1), "../bin/y" passes (0, 1, 2)
  // while "../../etc" fails at -1.
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : member.parent_path()) (void)part, ++depth;
  for (const auto& part : fs::path(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

AppError refused(std::string_view name, const std::string& why) {
  return AppError::other("The update package was refused: its member \"" + std::string(name) + "\" " + why);
}

AppError archive_failure(struct archive* a, const std::string& what) {
  const char* e = archive_error_string(a);
  return AppError::other("The update package could not be unpacked: " + what +
                         (e ? ": " + std::string(e) : ""));
}

// Deleters for unique_ptr, so that every early return in unpack_package frees the reader and the
// disk writer.
struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct DiskCloser {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

bool is_build_folder(const fs::path& install_dir) {
  return regular_file(install_dir.parent_path() / "CMakeCache.txt");
}

// In a build folder the tests and tools live beside the executable: they go into the new
// folder too, as links to the same files.
Status keep_build_files(const fs::path& old_dir, const fs::path& fresh) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(old_dir, ec)) {
    fs::path to = fresh / entry.path().filename();
    // An entry already present in the fresh folder, even a dangling link, is left as the package
    // has it, so only what the package lacks is brought over.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) continue;
    // Hard links rather than copies, so files are shared, not duplicated; an error reading the
    // folder itself is reported after the loop.
    fs::copy(
        entry.path(), to,
        fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::create_hard_links,
        ec);
    if (ec) return error_from_io(ec);
  }
  return ec ? Status(error_from_io(ec)) : Status{};
}

}  // namespace

Status check_install_writable(const fs::path& install_dir) {
  for (const fs::path& p : {install_dir.parent_path(), install_dir}) {
    // Write and search permission are needed on the parent to exchange the folder's entry there,
    // and on the folder itself; errno is saved before building the message can change it.
    if (::access(p.c_str(), W_OK | X_OK) != 0) {
      int err = errno;
      return AppError::other("The update cannot be installed: " + install_dir.string() +
                             " cannot be replaced by this user (" + os_error_text(err) + ")");
    }
  }
  return {};
}

UpdateWorkDir::~UpdateWorkDir() {
  // A moved-from object has fd_ of -1 and does nothing, so only one owner removes the folder.
  // Removal happens before the lock is released, so no sweep can act on it in between.
  if (fd_ < 0) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  ::close(fd_);
}

void remove_update_leftovers(const fs::path& install_dir) {
  assert_may_block();
  std::string prefix = work_prefix(install_dir);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install_dir.parent_path(), ec)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    // A folder, not a link to one, that no running update holds.
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    std::error_code rm;
    // LOCK_NB skips a folder a running update holds instead of waiting; removal errors are
    // ignored, leaving the folder for a later sweep.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && names_open_file(entry.path(), fd))
      fs::remove_all(entry.path(), rm);
    ::close(fd);
  }
}

Result<UpdateWorkDir> make_update_work_dir(const fs::path& install_dir) {
  remove_update_leftovers(install_dir);
  for (int attempt = 0;; ++attempt) {
    std::string templ = (install_dir.parent_path() / (work_prefix(install_dir) + "XXXXXX")).string();
    // mkdtemp replaces the six X's in templ with a unique suffix and creates the folder with
    // owner-only access.
    if (!::mkdtemp(templ.data())) return error_from_errno(errno);
    int fd = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return error_from_errno(errno);
    // Another copy's sweep may have taken the folder before the lock: then make another.
    if (::flock(fd, LOCK_EX) == 0 && names_open_file(templ, fd)) return UpdateWorkDir(templ, fd);
    ::close(fd);
    // Attempts 0, 1 and 2 are made, three in all, before giving up.
    if (attempt == 2)
      return AppError::other("The update's work folder beside " + install_dir.string() +
                             " kept disappearing");
  }
}

Status unpack_package(const fs::path& archive, const fs::path& dest) {
  std::unique_ptr<struct archive, ArchiveCloser> in(archive_read_new());
  // Any compression filter the library supports is accepted, but only the tar format; 1 << 16 is a
  // read block of 65536 bytes.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK)
    return archive_failure(in.get(), "it is not a readable archive");
  std::unique_ptr<struct archive, DiskCloser> out(archive_write_disk_new());
  // The library's own checks against links and ".." in paths add to the checks below, and
  // permissions and times are restored from the archive.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::error_code ec;
  // create_directory reports false without an error when dest already exists, which is turned into
  // its own error so that no earlier unpack is mixed in.
  if (!fs::create_directory(dest, ec))
    return ec ? error_from_io(ec) : AppError::other(dest.string() + " exists");

  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still yields a usable header, so only worse codes stop the unpack.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return archive_failure(in.get(), "a member header is damaged");
    const char* raw = archive_entry_pathname(entry);
    // A missing name becomes "", which member_path refuses.
    std::string name = raw ? raw : "";
    auto rel = member_path(name);
    if (!rel) return refused(name, "lies outside the application folder");
    if (rel->empty()) continue;  // the folder itself ("./")

    if (const char* hard = archive_entry_hardlink(entry)) {
      auto target = member_path(hard);
      if (!target || target->empty()) return refused(name, "links to a file outside the application folder");
      // The hard-link target is rewritten under dest as the member's own path is below; a link to
      // the folder itself is refused.
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    } else {
      switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
          break;
        case AE_IFLNK: {
          const char* target = archive_entry_symlink(entry);
          if (!target || !link_stays_inside(*rel, target))
            return refused(name, "links outside the application folder");
          break;
        }
        default:
          return refused(name, "is neither a file, a folder nor a link");
      }
    }
    // Each member is written under dest, never relative to the current directory.
    archive_entry_set_pathname(entry, (dest / *rel).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return archive_failure(out.get(), "writing " + name);
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    // Blocks are copied with their offsets, so sparse files keep their holes; the loop ends on any
    // code but ARCHIVE_OK, and only ARCHIVE_EOF counts as success.
    while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return archive_failure(out.get(), "writing " + name);
    if (rc != ARCHIVE_EOF) return archive_failure(in.get(), "reading " + name);
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return archive_failure(out.get(), "writing " + name);
  }
  // Closing the writer applies what it deferred, such as folder permissions and times, so its
  // failure is also an error.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return archive_failure(out.get(), "finishing");
  return {};
}

Status swap_installation(const fs::path& fresh, const fs::path& install_dir) {
  struct stat st {};
  fs::path exe = fresh / std::string(kExecutableName);
  // stat follows links; the file must be regular with at least one execute bit among owner, group
  // and others.
  if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
    return AppError::other("The update package holds no executable \"" + std::string(kExecutableName) + "\"");
  if (is_build_folder(install_dir))
    if (auto kept = keep_build_files(install_dir, fresh); !kept) return kept;
  // RENAME_EXCHANGE swaps both folders atomically, and fails when either does not exist.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    return AppError::other("The update could not be put in place: " + os_error_text(err));
  }
  // From here the new installation is in place; the old one is only in the way.
  std::error_code ec;
  // Errors are ignored: the update succeeded, and install_package removes the whole work folder
  // afterwards anyway.
  fs::remove_all(fresh, ec);
  return {};
}

Status install_package(const fs::path& archive, const fs::path& work, const fs::path& install_dir) {
  assert_may_block();
  fs::path fresh = work / "app";
  Status st = unpack_package(archive, fresh);
  // The swap runs only when unpacking succeeded.
  if (st) st = swap_installation(fresh, install_dir);
  std::error_code ec;
  fs::remove_all(work, ec);
  return st;
}

}  // namespace quillet
