// Fast export through the command host against the same ffmpeg command run directly, on
// one 1080x1920 clip, and the vignette's share of the run.
//
//   build/bin/bench_fast_export            (QUILLET_BENCH_SECONDS=30 by default)

#include <unistd.h>

#include "bench_common.hpp"
#include "export/fast_export.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

std::string caption_script(int seconds) {
  std::string s =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: 2\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
      "MarginR, MarginV, Encoding\nStyle: Default,DejaVu Sans,84,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,1,0,0,0,"
      "100,100,0,0,1,6,2,2,60,60,420,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
      "MarginV, Effect, Text\n";
  char line[256];
  for (int i = 0; i * 2 < seconds; ++i) {
    std::snprintf(line, sizeof line,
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
  fs::path src = make_clip(t / "src.mp4", "-c:v libx264 -preset ultrafast -c:a aac -shortest", seconds, "1080x1920");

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
  json::Object args{{"request",
                     json::Object{{"sourcePath", req.source_path}, {"outputPath", req.output_path}, {"ass", req.ass},
                                  {"width", 1080}, {"height", 1920}, {"durationSec", req.duration_sec},
                                  {"copyAudio", false}, {"bitrate", 6220800}, {"showVignette", true},
                                  {"showProgressBar", true}, {"accentColor", "#ffe14d"}}},
                    {"onEvent", "__CHANNEL__:1"}};
  HostClient host(isolated_env(t.path), d.host().string());
  auto through_host = [&](int channel) {
    args[1].second = "__CHANNEL__:" + std::to_string(channel);
    double t0 = bench::now_s();
    auto r = host.call("export_fast", args);
    if (!r.ok) std::fprintf(stderr, "export_fast failed: %s\n", r.error().c_str());
    return bench::now_s() - t0;
  };

  // The same command, run directly.
  auto direct = [&](bool vignette, const std::string& name) {
    FastExportRequest q = req;
    q.show_vignette = vignette;
    q.output_path = (t / name).string();
    fs::path script = t / (name + ".ass");
    write_file(script, q.ass);
    return bench::time_ffmpeg(fast_export_ffmpeg_args(q, fast_export_filter_graph(q, script, d.dir.path / "fonts")));
  };

  // Alternating runs, best of each, so that other load on the machine hurts both alike.
  int rounds = bench::env_int("QUILLET_BENCH_ROUNDS", 2);
  double host_s = 1e9, direct_s = 1e9, plain_s = 1e9;
  for (int i = 0; i < rounds; ++i) {
    direct_s = std::min(direct_s, direct(true, "direct.mp4"));
    host_s = std::min(host_s, through_host(i + 1));
    plain_s = std::min(plain_s, direct(false, "plain.mp4"));
  }
  std::size_t messages = host.messages(1).size();

  std::printf("fast export, %d s of 1080x1920 with vignette and progress bar:\n", seconds);
  std::printf("  through the command host: %.2f s (%.2fx real time, %zu channel messages)\n", host_s,
              seconds / host_s, messages);
  std::printf("  ffmpeg run directly:      %.2f s (%.2fx real time)\n", direct_s, seconds / direct_s);
  std::printf("  back end / direct:        %.3f\n", host_s / direct_s);
  std::printf("  without the vignette:     %.2f s; the vignette takes %.0f%% of the run (%.1f ms a frame)\n", plain_s,
              100.0 * (direct_s - plain_s) / direct_s, 1000.0 * (direct_s - plain_s) / (seconds * 30.0));
  return 0;
}
