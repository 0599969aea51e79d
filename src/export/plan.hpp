#pragma once

// What every video export asks first: how many frames, at which rate and bit rate, and
// where the captioned video goes by default.

#include <cstdint>
#include <string>

namespace quillet {

// How many frame pushes the page keeps travelling at once: enough to keep the road to the
// encoder busy while a frame is drawn. The page takes it from the plan.
inline constexpr std::uint32_t kFramePushesInFlight = 4;
// How many frames after the first one push may carry: each push costs the web view a
// request of its own, whatever its size, so frames that changed little travel together.
inline constexpr std::uint32_t kFramesPerPush = 4;

struct ExportPlan {
  std::uint32_t total_frames = 1;
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 2'000'000;
  std::uint32_t pushes_in_flight = kFramePushesInFlight;
  std::uint32_t frames_per_push = kFramesPerPush;
};

ExportPlan export_plan_for(double duration_sec, std::uint32_t width, std::uint32_t height);
std::string export_plan_json(const ExportPlan& plan);

// Beside the source, named after its stem with "-captioned.mp4".
std::string suggested_export_path_for(const std::string& source_path);

}  // namespace quillet
