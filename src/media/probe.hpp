#pragma once

// The media probe: one ffprobe run turned into the media description.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"

namespace quillet {

struct MediaInfo {
  std::uint32_t width = 0;  // as shown (a ±90° display rotation swaps the stored sides)
  std::uint32_t height = 0;
  double duration_sec = 0;
  double fps = 30;
  bool has_audio = false;
  std::optional<std::string> video_codec;
  std::optional<std::string> video_codec_tag;
  std::optional<std::string> audio_codec;
  bool audio_mp4_compatible = false;
  std::string format_name;
  bool webview_playable = false;
};

// The compact JSON form, keys in the interface's order.
std::string media_info_json(const MediaInfo& info);

// Describes the file at `path` by running ffprobe on it. Only the formats a video comes in
// are read (media::user_file_input): a playlist or a list of files is unreadable here,
// before it has named anything else.
rt::Task<Result<MediaInfo>> probe_media_file(const std::string& path);
// Whether the probe found no video it could read in the file (its duration aside): every
// other tool run on it would fail as well.
bool is_unreadable_video(const AppError& e);

// ---- ffprobe's output ----

struct ProbeStream {
  std::optional<std::string> codec_type, codec_name, codec_tag_string, r_frame_rate, duration;
  std::optional<std::uint32_t> width, height;
  std::optional<double> rotation;  // degrees, from the display matrix side data
};

struct ProbeFormat {
  std::optional<std::string> format_name, duration;
};

struct ProbeOutput {
  std::vector<ProbeStream> streams;
  std::optional<ProbeFormat> format;
};

// Reads ffprobe's JSON; false with the reader's description of the fault.
bool parse_probe_output(std::string_view text, ProbeOutput& out, std::string& fault);
// The description of parsed output (the steps after ffprobe has succeeded).
Result<MediaInfo> media_info_from_probe(const ProbeOutput& out);

std::optional<std::string> normalize_codec_tag(const std::optional<std::string>& tag);
std::optional<double> parse_frame_rate(std::string_view text);
bool is_mp4_compatible_audio(const std::optional<std::string>& codec);
bool is_webview_playable(std::string_view format_name, const std::optional<std::string>& video_codec,
                         const std::optional<std::string>& video_codec_tag);

}  // namespace quillet
