/*
 * Finds the per-user folders. Each public function hands app_dir its XDG variable and home
 * fallback. app_dir takes the variable when it is absolute, or else home_dir's folder joined with
 * the fallback, then appends the application identifier and creates the folder. A successful
 * answer therefore always names a folder that existed or was just made.
 */
#include "app/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quillet {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the limit is indeterminate; the buffer then has 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
    return fs::path(out->pw_dir);
  return std::nullopt;
}

namespace {

// $XDG_x_HOME when it is an absolute path, else the home folder joined with `fallback`.
Result<fs::path> app_dir(const char* xdg_var, const char* fallback, const char* what) {
  fs::path base;
  if (const char* x = std::getenv(xdg_var); x && *x && fs::path(x).is_absolute()) {
    base = x;
  } else {
    auto home = home_dir();
    if (!home)
      return AppError::other(std::string("Could not find the app ") + what + " directory: unknown path");
    base = *home / fallback;
  }
  fs::path dir = base / kAppIdentifier;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error_from_io(ec);
  return dir;
}

}  // namespace

Result<fs::path> app_data_dir() { return app_dir("XDG_DATA_HOME", ".local/share", "data"); }
Result<fs::path> app_config_dir() { return app_dir("XDG_CONFIG_HOME", ".config", "config"); }
Result<fs::path> app_cache_dir() { return app_dir("XDG_CACHE_HOME", ".cache", "cache"); }

}  // namespace quillet
