#pragma once

// Installing an update package on Linux: a compressed tar archive of the application
// folder is unpacked beside the installed one, checked, and swapped into place with one
// atomic exchange of the two folders, so that a crash at any moment leaves either the old
// or the new installation whole. The old one is removed only after the swap.

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace quillet {

// The executable's name inside the application folder.
inline constexpr std::string_view kExecutableName = "quillet";

// Whether the running user may replace `install_dir` (its folder and the one above it).
Status check_install_writable(const std::filesystem::path& install_dir);

// A work folder beside the installation (".<name>.update-XXXXXX"), locked (flock) while the
// object lives, so that no sweep, of this copy of the application or another, removes it
// from under a running update; removed with the object.
class UpdateWorkDir {
 public:
  UpdateWorkDir(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  UpdateWorkDir(UpdateWorkDir&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
  UpdateWorkDir& operator=(UpdateWorkDir&&) = delete;
  ~UpdateWorkDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Removes the work folders beside `install_dir` that no running update holds: those an
// interrupted or killed update left behind.
void remove_update_leftovers(const std::filesystem::path& install_dir);

// A fresh work folder beside `install_dir`, after remove_update_leftovers.
Result<UpdateWorkDir> make_update_work_dir(const std::filesystem::path& install_dir);

// Unpacks `archive` into `dest` (created here; it must not exist). Members with an absolute
// path or "..", links that lead outside `dest`, and anything but files, folders and links
// are refused before anything of them is written.
Status unpack_package(const std::filesystem::path& archive, const std::filesystem::path& dest);

// Checks that the unpacked folder `fresh` holds the executable, then exchanges it with
// `install_dir` and removes what was installed before (now at `fresh`). Inside a build
// folder the build's other files are kept.
Status swap_installation(const std::filesystem::path& fresh, const std::filesystem::path& install_dir);

// unpack_package into `work`/"app", then swap_installation; `work` is removed in the end,
// whatever the outcome.
Status install_package(const std::filesystem::path& archive, const std::filesystem::path& work,
                       const std::filesystem::path& install_dir);

}  // namespace quillet
