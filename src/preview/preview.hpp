#pragma once

// Preview proxies: an MP4 copy of a source the web view cannot play, made once in the
// cache folder's "previews" folder and found again by the source's path, size and
// modification second.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/ipc.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "media/probe.hpp"

namespace quillet {

struct PreviewResult {
  std::string path;
  bool is_proxy = false;
  bool transcoded = false;
};
std::string preview_result_json(const PreviewResult& r);

// The preview channel's messages: {"kind":"preparing","progress":..,"transcoding":..} while a
// proxy is made, then {"kind":"ready"}.
struct PreviewEvent {
  enum class Kind { Preparing, Ready };
  Kind kind = Kind::Preparing;
  float progress = 0;        // Preparing
  bool transcoding = false;  // Preparing

  static PreviewEvent preparing(float p, bool t) { return {Kind::Preparing, p, t}; }
  static PreviewEvent ready() { return {Kind::Ready, 0, false}; }
};

std::string preview_event_json(const PreviewEvent& e);
void send_preview_event(const Channel& ch, const PreviewEvent& e);

// The proxy's hash: SipHash-1-3 (zero keys) of the path text, 0xFF, then the source's
// size and modification second when its metadata can be read.
std::uint64_t proxy_hash(const std::string& source_path);
std::filesystem::path proxy_path(const std::filesystem::path& previews_dir, const std::string& source_path);

// The ffmpeg arguments after the common start that turn the source into `output`.
std::vector<std::string> preview_ffmpeg_args(const std::string& source, const MediaInfo& info, bool transcode,
                                             const std::string& output);

// Removes the proxies and the partial files in the cache folder's "previews" folder, and the
// folder itself, except the partial files of preparations still running here.
Status remove_preview_files(const std::filesystem::path& cache_dir);

// `cancel` ends a proxy being made with Cancelled; its partial file goes with it.
rt::Task<Result<PreviewResult>> prepare_preview_file(const std::string& source_path, const Channel& on_event,
                                                     CancelToken* cancel = nullptr);

}  // namespace quillet
