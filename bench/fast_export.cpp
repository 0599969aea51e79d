// Fast export through the command host against the same ffmpeg command run directly and
// against the recipe with ffmpeg's vignette filter, on one 1080x1920 clip.
//
//   build/bin/bench_fast_export            (QUILLET_BENCH_SECONDS=30, QUILLET_BENCH_ROUNDS=5 by default)

#include "export/fast_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "bench_common.hpp"
#include "stats.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

std::string caption_script(int seconds) {
  std::string s =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 2\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
      "Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
      "MarginL, "
      "MarginR, MarginV, Encoding\nStyle: Default,DejaVu "
      "Sans,84,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,1,0,0,0,"
      "100,100,0,0,1,6,2,2,60,60,420,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
      "MarginR, "
      "MarginV, Effect, Text\n";
  char line[256];
  for (int i = 0; i * 2 < seconds; ++i) {
    std::snprintf(
        line, sizeof line,
        "Dialogue: 0,0:%02d:%02d.00,0:%02d:%02d.90,Default,,0,0,0,,Caption number {\\c&H4DE1FF&}%d{\\c} "
        "goes here\n",
        (i * 2) / 60, (i * 2) % 60, (i * 2 + 1) / 60, (i * 2 + 1) % 60, i);
    s += line;
  }
  return s;
}

}  // namespace

int main() {
  int seconds = bench::env_int("QUILLET_BENCH_SECONDS", 30);
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  std::printf("making a %d s 1080x1920 source clip...\n", seconds);
  fs::path src =
      make_clip(t / "src.mp4", "-c:v libx264 -preset ultrafast -c:a aac -shortest", seconds, "1080x1920");

  FastExportRequest req;
  req.source_path = src.string();
  req.ass = caption_script(seconds);
  req.width = 1080;
  req.height = 1920;
  req.duration_sec = seconds;
  req.bitrate = 6220800;
  req.show_vignette = req.show_progress_bar = true;
  req.accent_color = "#ffe14d";

  // Through the back end.
  req.output_path = (t / "host.mp4").string();
  json::Object args{{"request", json::Object{{"sourcePath", req.source_path},
                                             {"outputPath", req.output_path},
                                             {"ass", req.ass},
                                             {"width", 1080},
                                             {"height", 1920},
                                             {"durationSec", req.duration_sec},
                                             {"copyAudio", false},
                                             {"bitrate", 6220800},
                                             {"showVignette", true},
                                             {"showProgressBar", true},
                                             {"accentColor", "#ffe14d"}}},
                    {"onEvent", "__CHANNEL__:1"}};
  HostClient host(isolated_env(t.path), d.host().string());
  auto through_host = [&](int channel) {
    args[1].second = "__CHANNEL__:" + std::to_string(channel);
    double t0 = bench::now_s();
    auto r = host.call("export_fast", args);
    if (!r.ok) std::fprintf(stderr, "export_fast failed: %s\n", r.error().c_str());
    return bench::now_s() - t0;
  };

  // The same command, run directly; and the recipe as it was, with ffmpeg's vignette filter.
  auto direct = [&](bool vignette, bool recipe, const std::string& name) {
    FastExportRequest q = req;
    q.show_vignette = vignette && !recipe;
    q.output_path = (t / name).string();
    fs::path script = t / (name + ".ass");
    write_file(script, q.ass);
    std::string graph = fast_export_filter_graph(q, script, d.dir.path / "fonts");
    if (recipe) {
      auto at = graph.find(";[bg]colormatrix");
      graph.replace(at, 16, ";[bg]vignette=PI/5[vig];[vig]colormatrix");
    }
    return bench::time_ffmpeg(fast_export_ffmpeg_args(q, graph));
  };

  // Interleaved runs, their order turning, so that other load on the machine hurts all alike.
  int rounds = bench::env_int("QUILLET_BENCH_ROUNDS", 5);
  std::vector<double> host_s, direct_s, recipe_s, plain_s, ratio, host_ratio;
  for (int i = 0; i < rounds; ++i) {
    double r = 0, dn = 0, h = 0, p = 0;
    std::vector<std::function<void()>> runs = {
        [&] { r = direct(true, true, "recipe.mp4"); }, [&] { dn = direct(true, false, "direct.mp4"); },
        [&] { h = through_host(i + 1); }, [&] { p = direct(false, false, "plain.mp4"); }};
    std::rotate(runs.begin(), runs.begin() + i % runs.size(), runs.end());
    for (auto& f : runs) f();
    recipe_s.push_back(r);
    direct_s.push_back(dn);
    host_s.push_back(h);
    plain_s.push_back(p);
    ratio.push_back(h / r);
    host_ratio.push_back(h / dn);
  }
  std::size_t messages = host.messages(1).size();
  auto size = [&](const char* name) { return static_cast<double>(fs::file_size(t / name)) / 1e6; };

  std::printf(
      "fast export, %d s of 1080x1920 with vignette and progress bar, %d interleaved rounds, medians "
      "(range):\n",
      seconds, rounds);
  std::printf("  through the command host:            %s (%zu channel messages in the first)\n",
              bench::summary(host_s, " s", 2).c_str(), messages);
  std::printf("  the same command run directly:       %s\n", bench::summary(direct_s, " s", 2).c_str());
  std::printf("  the recipe with the vignette filter: %s\n", bench::summary(recipe_s, " s", 2).c_str());
  std::printf("  without any vignette:                %s\n", bench::summary(plain_s, " s", 2).c_str());
  std::printf("  back end / recipe with the vignette filter: %s\n", bench::summary(ratio).c_str());
  std::printf("  back end / the same command run directly:   %s\n", bench::summary(host_ratio).c_str());
  double v_old = bench::median(recipe_s) - bench::median(plain_s),
         v_new = bench::median(direct_s) - bench::median(plain_s);
  std::printf("  the vignette's cost: filter %.1f ms a frame, this form %.1f ms a frame\n",
              1000.0 * v_old / (seconds * 30.0), 1000.0 * v_new / (seconds * 30.0));
  std::printf("  output sizes: back end %.2f MB, recipe %.2f MB\n", size("host.mp4"), size("recipe.mp4"));
  return 0;
}
