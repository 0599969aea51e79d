#pragma once

// The fast export: the interface's ASS script burnt into the video by one ffmpeg run,
// with progress sent through the call's channel.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "app/ipc.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"

namespace quillet {

struct FastExportRequest {
  std::string source_path;
  std::string output_path;
  std::string ass;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double duration_sec = 0;
  bool copy_audio = false;
  std::uint32_t bitrate = 0;
  bool show_vignette = false;
  bool show_progress_bar = false;
  std::string accent_color;
  static constexpr std::string_view kRecordName = "struct FastExportRequest";
  static constexpr auto keys() {
    using R = FastExportRequest;
    return std::tuple(arg("sourcePath", &R::source_path), arg("outputPath", &R::output_path),
                      arg("ass", &R::ass), arg("width", &R::width), arg("height", &R::height),
                      arg("durationSec", &R::duration_sec), arg("copyAudio", &R::copy_audio),
                      arg("bitrate", &R::bitrate), arg("showVignette", &R::show_vignette),
                      arg("showProgressBar", &R::show_progress_bar), arg("accentColor", &R::accent_color));
  }
};

// A path placed inside a filter's options, escaped so that ffmpeg reads it back whole.
std::string escape_filter_path(const std::string& path);

// The lavfi source that draws the vignette's mask for a frame of that size: black, its
// opacity the darkening.
std::string vignette_mask_source(std::uint32_t width, std::uint32_t height);
// The mask's file in `folder` for that size.
std::filesystem::path vignette_mask_path(const std::filesystem::path& folder, std::uint32_t width,
                                         std::uint32_t height);
// The mask's file, made by ffmpeg the first time a size is asked for and kept in `folder`.
rt::Task<Result<std::filesystem::path>> vignette_mask(std::filesystem::path folder, std::uint32_t width,
                                                      std::uint32_t height);
// The vignette over the frame labelled `in`, labelled `out`, from the mask's file.
std::string vignette_filter(const std::string& in, const std::string& out, const std::filesystem::path& mask);

// Refuses a request that could not be exported as asked, or whose texts are not what they
// should be, before anything is written or started.
Status check_fast_export_request(const FastExportRequest& req);

// `mask` is the vignette's file, used when the request asks for the vignette. Refused when
// the bar's colour is not a colour, so no text of the request ever enters the graph.
Result<std::string> fast_export_filter_graph(const FastExportRequest& req,
                                             const std::filesystem::path& script,
                                             const std::filesystem::path& fonts,
                                             const std::filesystem::path& mask);
std::vector<std::string> fast_export_ffmpeg_args(const FastExportRequest& req, const std::string& graph);

// The fast export channel's messages: {"kind":"progress","progress":..,"speed":..} (speed
// is ffmpeg's text, such as "2.5x", or null before it gives one), then {"kind":"done"}.
struct FastExportEvent {
  enum class Kind { Progress, Done };
  Kind kind = Kind::Progress;
  float progress = 0;                // Progress
  std::optional<std::string> speed;  // Progress

  static FastExportEvent progress_at(float p, std::optional<std::string> s) {
    return {Kind::Progress, p, std::move(s)};
  }
  static FastExportEvent done() { return {Kind::Done, 0, std::nullopt}; }
};

std::string fast_export_event_json(const FastExportEvent& e);
void send_fast_export_event(const Channel& ch, const FastExportEvent& e);

// `cancel` ends ffmpeg and the export with Cancelled; the output is left as it was.
rt::Task<Result<std::string>> run_fast_export(const FastExportRequest& req, const Channel& on_event,
                                              CancelToken* cancel = nullptr);

}  // namespace quillet
