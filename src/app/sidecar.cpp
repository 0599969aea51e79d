/*
 * Finds ffmpeg, ffprobe and the caption fonts folder beside the running executable, with the
 * build-time source folder as a second place for the fonts only. The executable's path is read
 * once and kept. Each tool's lookup runs once per process in its own Cell guarded by a once_flag,
 * so a tool found missing stays missing until restart, while the fonts folder is searched on every
 * call. ffmpeg_command builds on the tool lookup, and the start-up check reports the first missing
 * tool as one line on standard error.
 */
#include "app/sidecar.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/fs.hpp"

#ifndef QUILLET_SOURCE_DIR
// With this empty default, find_fonts_dir skips the source-tree place.
#define QUILLET_SOURCE_DIR ""
#endif

namespace quillet {

namespace fs = std::filesystem;

const std::optional<fs::path>& running_executable() {
  // Read once: after an update has been swapped in, /proc/self/exe names the old file.
  static const std::optional<fs::path> exe = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    // A failed read or a path with no parent gives none, so executable_dir and every lookup built
    // on it then find nothing.
    return ec || !p.has_parent_path() ? std::nullopt : std::optional<fs::path>(p);
  }();
  return exe;
}

std::optional<fs::path> executable_dir() {
  const auto& exe = running_executable();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

fs::path dev_fallback_dir() { return fs::path(QUILLET_SOURCE_DIR); }

namespace {

bool directory_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

struct Cell {
  std::once_flag once;
  std::optional<fs::path> path;
};

Cell& cell_for(std::string_view name) {
  // Any name other than the two tools shares one cell, but sidecar_path turns such names away
  // before reaching here.
  static Cell ffmpeg, ffprobe, other;
  if (name == "ffmpeg") return ffmpeg;
  if (name == "ffprobe") return ffprobe;
  return other;
}

}  // namespace

std::optional<fs::path> resolve_sidecar(std::string_view name, const std::optional<fs::path>& exe_dir) {
  if (!exe_dir) return std::nullopt;
  fs::path beside = *exe_dir / std::string(name);
  if (regular_file(beside)) return beside;
  return std::nullopt;
}

Result<fs::path> sidecar_path(std::string_view name) {
  if (name != "ffmpeg" && name != "ffprobe") return AppError::sidecar_missing(std::string(name));
  Cell& c = cell_for(name);
  std::call_once(c.once, [&] { c.path = resolve_sidecar(name, executable_dir()); });
  if (!c.path) return AppError::sidecar_missing(std::string(name));
  return *c.path;
}

Status sidecars_available() {
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    auto p = sidecar_path(tool);
    if (!p) return std::move(p).error();
  }
  return {};
}

Result<Command> ffmpeg_command() {
  auto p = sidecar_path("ffmpeg");
  if (!p) return std::move(p).error();
  Command cmd(p->string());
  cmd.args({"-hide_banner", "-nostdin", "-loglevel", "error"}).kill_if_released(true);
  // ffmpeg reads every frame into fresh memory; in huge pages the kernel faults it in 512
  // times less often, which the frame exports feel most (a tenth faster here). The user's
  // own malloc settings stay.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::string own = tunables ? tunables : "";
  // A setting that already names the hugetlb tunable is left alone; otherwise it is appended after
  // a colon, so "glibc.malloc.arena_max=2" becomes
  // "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1".
  if (own.find("glibc.malloc.hugetlb") == std::string::npos)
    cmd.env("GLIBC_TUNABLES", own.empty() ? "glibc.malloc.hugetlb=1" : own + ":glibc.malloc.hugetlb=1");
  return cmd;
}

Result<fs::path> find_fonts_dir(const std::optional<fs::path>& exe_dir, const fs::path& dev_dir) {
  if (exe_dir) {
    fs::path beside = *exe_dir / "fonts";
    if (directory_at(beside)) return beside;
  }
  if (!dev_dir.empty() && directory_at(dev_dir / "fonts")) return dev_dir / "fonts";
  return AppError::other("The bundled caption fonts are missing \u2014 run scripts/extract-fonts");
}

Result<fs::path> fonts_dir() { return find_fonts_dir(executable_dir(), dev_fallback_dir()); }

std::optional<std::string> sidecar_check_line() {
  auto st = sidecars_available();
  if (st) return std::nullopt;
  return "[quillet] sidecar check failed: " + display_app_error(st.error()) + "\n";
}

void report_sidecar_check() {
  if (auto line = sidecar_check_line()) {
    // One write, so the line is never interleaved with the speech library's logging.
    [[maybe_unused]] auto n = ::write(2, line->data(), line->size());
  }
}

}  // namespace quillet
