#include "export/plan.hpp"

#include <cmath>

#include "core/child_process.hpp"

namespace quillet {

ExportPlan export_plan_for(double duration_sec, std::uint32_t width, std::uint32_t height) {
  ExportPlan plan;
  // A 250 ms tail after the video's end, at the 30 fps caption time base.
  double t = std::round((duration_sec * 1000.0 + 250.0) / 1000.0 * 30.0);
  if (std::isnan(t) || t < 1) t = 1;
  plan.total_frames = t >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(t);
  plan.fps = 30;
  double bits = static_cast<double>(static_cast<std::uint64_t>(width) * height) * 30.0 * 0.1;
  double clamped = std::fmin(std::fmax(std::trunc(bits), 2'000'000.0), 20'000'000.0);
  plan.bitrate = static_cast<std::uint32_t>(clamped);
  return plan;
}

std::string export_plan_json(const ExportPlan& p) {
  return "{\"totalFrames\":" + std::to_string(p.total_frames) + ",\"fps\":" + std::to_string(p.fps) +
         ",\"bitrate\":" + std::to_string(p.bitrate) + "}";
}

namespace {

// Drops trailing separators and "." components, keeping a lone root.
std::string_view trim_tail(std::string_view p) {
  while (true) {
    if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    else if (p.size() >= 2 && p.substr(p.size() - 2) == "/.") p.remove_suffix(1);
    else return p;
  }
}

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return std::string(dir) + std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

}  // namespace

std::string suggested_export_path_for(const std::string& source) {
  std::string_view p = trim_tail(source);
  auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  bool has_name = !name.empty() && name != "." && name != ".." && p != "/";
  if (!has_name) return utf8_lossy(join(source, "video-captioned.mp4"));

  auto dot = name.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  std::string file = utf8_lossy(stem) + "-captioned.mp4";
  std::string_view parent = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash == 0 ? 1 : slash);
  return utf8_lossy(join(trim_tail(parent), file));
}

}  // namespace quillet
