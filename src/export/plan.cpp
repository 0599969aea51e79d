/*
 * Turns a probed duration and an export size into the frame count, rate and bit rate of an export,
 * and serialises that plan for the page. It also proposes a default output path beside the source.
 */
#include "export/plan.hpp"

#include <cmath>

#include "base/json.hpp"
#include "base/path_names.hpp"
#include "base/utf8.hpp"

namespace quillet {

ExportPlan export_plan_for(double duration_sec, std::uint32_t width, std::uint32_t height) {
  ExportPlan plan;
  // A 250 ms tail after the video's end, at the 30 fps caption time base.
  double t = std::round((duration_sec * 1000.0 + 250.0) / 1000.0 * 30.0);
  // For 10 s: (10000 + 250) / 1000 * 30 = 307.5, rounded to 308. A NaN, zero or negative duration
  // still yields one frame.
  if (std::isnan(t) || t < 1) t = 1;
  plan.total_frames = t >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(t);
  plan.fps = 30;
  // This is 0.1 bit per pixel per frame at 30 fps. The product is taken in 64 bits. 1920x1080
  // gives 6,220,800; 640x360 gives 691,200, which is raised to the 2,000,000 floor.
  double bits = static_cast<double>(static_cast<std::uint64_t>(width) * height) * 30.0 * 0.1;
  double clamped = std::fmin(std::fmax(std::trunc(bits), 2'000'000.0), 20'000'000.0);
  plan.bitrate = static_cast<std::uint32_t>(clamped);
  return plan;
}

std::string export_plan_json(const ExportPlan& p) {
  return json::to_string(json::Object{{"totalFrames", p.total_frames},
                                      {"fps", p.fps},
                                      {"bitrate", p.bitrate},
                                      {"pushesInFlight", p.pushes_in_flight},
                                      {"framesPerPush", p.frames_per_push}});
}

std::string suggested_export_path_for(const std::string& source) {
  auto name = path_names::file_name(source);
  // For "/a/talk.mov" this gives "/a/talk-captioned.mp4". A source with no file name gets the stem
  // "video".
  std::string stem = name ? utf8_lossy(path_names::file_stem(*name)) : std::string("video");
  return utf8_lossy(path_names::with_file_name(source, stem + "-captioned.mp4"));
}

}  // namespace quillet
