#pragma once

// Small media files made by the tests themselves with ffmpeg's lavfi sources, the build's
// media tools run for the tests (no shell between), and folders holding a copy of the
// command host with chosen (or fake) media tools.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.hpp"
#include "host_client.hpp"

namespace quillet::testing {

// The build's bin folder (the host, ffmpeg and ffprobe links).
std::filesystem::path bin_dir();

// What a tool wrote on its two output streams.
struct ToolRun {
  std::string out, err;
};
// Runs `program` (a path, or a name looked up on PATH) with `args`; throws, with the error
// output, when it cannot start or does not succeed.
ToolRun run_program(const std::string& program, const std::vector<std::string>& args);
// Runs the build's `tool` ("ffmpeg", "ffprobe") the same way.
ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args);
// Runs the build's ffmpeg quietly, overwriting its outputs: "-hide_banner -loglevel error
// -nostdin -y", then `args`.
ToolRun run_ffmpeg(const std::vector<std::string>& args);
// A file made by ffmpeg from `args` (inputs and options), written to `out`.
std::filesystem::path make_media(const std::filesystem::path& out, const std::vector<std::string>& args);
// A clip of a test picture and a tone; `codec_args` are ffmpeg output options separated by
// spaces ("-c:v libx264 -c:a aac -shortest").
std::filesystem::path make_clip(const std::filesystem::path& out, const std::string& codec_args,
                                double seconds = 1.0, const std::string& size = "160x120");

// A clip whose frame rate changes: `fps_a` frames a second for `seconds_each`, then `fps_b`
// for as long again (each frame with its own time stamp).
std::filesystem::path make_vfr_clip(const std::filesystem::path& out, int fps_a, int fps_b,
                                    double seconds_each);
// The same two rates as two clips joined by ffmpeg's concat demuxer without re-encoding,
// so the joined file keeps the first part's coarse time base.
std::filesystem::path make_joined_clip(const std::filesystem::path& out, int fps_a, int fps_b,
                                       double seconds_each);
// A clip of `seconds` whose index is whole but whose media data is cut after half of it.
std::filesystem::path make_truncated_clip(const std::filesystem::path& out, double seconds);
// The video frames a file holds, decoded and counted by ffprobe.
int count_frames(const std::filesystem::path& video);

// The bytes of an export's source, kept to show that the export left them as they were.
struct SourceBytes {
  std::filesystem::path path;
  std::string bytes;
  explicit SourceBytes(std::filesystem::path p);
  bool unchanged() const;
};

// Other paths naming the file `source` (in its folder): the same text, "." and ".."
// spellings, a symbolic link and a hard link (both made here).
std::vector<std::filesystem::path> spellings_of(const std::filesystem::path& source);

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

// The process ids of `parent`'s children.
std::vector<pid_t> children_of(pid_t parent);

// A folder with a copy of the command host; add the tools it should see.
struct HostDir {
  TempDir dir;
  HostDir();
  std::filesystem::path host() const { return dir.path / "quillet_command_host"; }
  void link_tool(const std::string& name) const;                             // the real tool
  void fake_tool(const std::string& name, const std::string& script) const;  // a shell script
  void fonts(const std::filesystem::path& from_dir = {}) const;              // a "fonts" folder
};

// A fake ffprobe's script that describes any file as a second of H.264 video in MP4.
inline const std::string kVideoProbe =
    "echo '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\",\"width\":64,"
    "\"height\":48}],\"format\":{\"format_name\":\"mov,mp4,m4a,3gp,3g2,mj2\",\"duration\":\"1.0\"}}'";

// The environment that keeps a host's per-user folders inside `home`.
std::map<std::string, std::string> isolated_env(const std::filesystem::path& home);

// For the fake tools' shell scripts.
std::string shell_quote(const std::string& s);

// Runs a task to its end from the test's thread (its result need not be default-constructible).
template <class T>
T wait_task(rt::Task<T> task) {
  auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> { co_return co_await std::move(t); };
  return std::move(*rt::block_on(wrapped(std::move(task))));
}

}  // namespace quillet::testing

namespace quillet::testing {

// Frame `index` of a video as RGB24 bytes, its YUV read with the BT.709 matrix.
std::string decode_frame_rgb(const std::filesystem::path& video, int index);
struct Rgb {
  int r, g, b;
};
Rgb pixel_at(const std::string& rgb, int width, int x, int y);
// Within `tol` on every channel.
bool near_colour(Rgb got, Rgb want, int tol);

}  // namespace quillet::testing
