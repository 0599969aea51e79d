#pragma once

// Running ffmpeg and ffprobe: collecting their error output (leniently as bytes, or
// strictly as text by a drain task), the failure texts built from it, and the form in
// which a file path is handed to them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/child_process.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"

namespace quillet::media {

// Both output streams read to their ends side by side, and the exit awaited with them.
struct ToolOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};
// Io when a read or the wait fails. The child's pipes are taken (none may be missing).
rt::Task<Result<ToolOutput>> collect_output(Child& child);

// The text without the memory addresses ffmpeg puts in its log prefixes
// ("[mov,mp4 @ 0x5612f49f9540] moov atom not found" gives "[mov,mp4] moov atom not found").
std::string without_addresses(std::string_view text);
// Error output as the lenient collection uses it: invalid UTF-8 replaced, addresses
// removed, trimmed.
std::string lenient_error_text(std::string_view bytes);
// Error output as the drain uses it: empty unless valid UTF-8, addresses removed, trimmed.
std::string strict_error_text(std::string_view bytes);

// The text of a child's error stream, collected by its own task while the command works
// with the child's other streams.
class StderrDrain {
 public:
  StderrDrain() = default;
  // The text once the stream has ended (empty when it was not valid UTF-8).
  rt::Task<std::string> text();

  struct State;
  explicit StderrDrain(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};
StderrDrain start_stderr_drain(Pipe pipe);
rt::Task<std::string> drain_stderr(Pipe pipe);

Result<Pipe> stderr_pipe_or_error(std::optional<Pipe>& pipe);
Result<Pipe> progress_reader_or_error(std::optional<Pipe>& pipe);

// A path as an ffmpeg/ffprobe argument that always opens the plain file it names: a
// relative path could otherwise be read as a protocol address ("concat:a.mp4").
std::string file_arg(std::string_view path);

// The demuxers a user's video may need, as ffmpeg names them: the containers videos come
// in and the sound files that carry a picture. Playlists, lists of files, image sequences,
// descriptions of network streams and devices are not among them, so a file of that kind
// is refused before it can make the tool open anything else.
inline constexpr const char* kUserFileFormats =
    "mov,matroska,webm,avi,mpegts,mpeg,flv,asf,ogg,mxf,dv,nut,rm,wav,mp3,aac,flac,h264,hevc";

enum class Tool { Ffmpeg, Ffprobe };
// What opens a user's file: only the plain file it names, through the file protocol alone
// and one of those demuxers; "-i" and the path for ffmpeg, the path for ffprobe.
std::vector<std::string> user_file_input(std::string_view path, Tool tool);
// What names an export's or a proxy's file: MP4 whatever its name says, so that a name
// ending in ".m3u8" or holding "%d" never picks a muxer that writes other files.
std::vector<std::string> mp4_output(std::string_view path);

// The H.264 encoder and its options at a bit rate ("6M", "6220800").
std::vector<std::string> h264_encoder_args(const std::string& bitrate);

// Starts a tool that reports progress lines on its standard output: each line goes to
// `on_line` while the error output is collected as bytes, then the exit is awaited. When
// `on_line` fails, the tool is killed and that failure is the result; so is it when
// `cancel` is set, and the result is then Cancelled.
struct ProgressRun {
  ExitStatus status;
  std::string stderr_bytes;
};
rt::Task<Result<ProgressRun>> run_with_progress(Command cmd,
                                                const std::function<Status(std::string_view)>& on_line,
                                                CancelToken* cancel = nullptr);

}  // namespace quillet::media

namespace quillet::media {

// The share of `total` microseconds written, from an "out_time_us=" progress line, kept
// within 0 and 1; none for other lines, unreadable values or a total not above 0.
std::optional<double> out_time_share(std::string_view line, double total);

// A decimal number as the tools print it ("12.5", "-3", "1e3", "inf"); none otherwise.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace quillet::media
