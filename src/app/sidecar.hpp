#pragma once

// Locating the media tools and the caption fonts shipped beside the executable.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/child_process.hpp"
#include "base/error.hpp"

namespace quillet {

// The running executable's path as it was at start (links resolved), if it can be had.
const std::optional<std::filesystem::path>& running_executable();
// The folder of the running executable, if it can be had.
std::optional<std::filesystem::path> executable_dir();
// The source tree's folder, fixed at build time, for development runs.
std::filesystem::path dev_fallback_dir();

// The lookup itself: a regular file beside the executable; none when missing.
std::optional<std::filesystem::path> resolve_sidecar(std::string_view name,
                                                     const std::optional<std::filesystem::path>& exe_dir);

// "ffmpeg" or "ffprobe", looked up once per process; SidecarMissing when not found.
Result<std::filesystem::path> sidecar_path(std::string_view name);
// ffmpeg, then ffprobe; the first one missing is the error.
Status sidecars_available();

// ffmpeg with the common first arguments, killed (SIGKILL) when released unwaited.
Result<Command> ffmpeg_command();

// The caption fonts folder for the fast export, looked up afresh each time.
Result<std::filesystem::path> fonts_dir();
Result<std::filesystem::path> find_fonts_dir(const std::optional<std::filesystem::path>& exe_dir,
                                             const std::filesystem::path& dev_dir);

// The start-up check: one line on standard error when a tool is missing.
void report_sidecar_check();
// The line itself (with its line feed), or none when both tools are there.
std::optional<std::string> sidecar_check_line();

}  // namespace quillet
