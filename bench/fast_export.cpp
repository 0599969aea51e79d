// Fast export through the command host against the recipe exactly as it was written (ffmpeg's
// vignette filter, two drawbox bars, no colour conversion) with the same encoder arguments,
// and against the floor: the same source decoded, scaled and encoded with no overlay at all.
// 1080x1920 clips of each length in QUILLET_BENCH_LENGTHS (default 10,60).
//
//   build/bin/bench_fast_export            (QUILLET_BENCH_ROUNDS=5 by default)

#include "export/fast_export.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// The recipe as written: scale and pad, vignette=PI/5, the subtitles, the two drawbox bars,
// yuv420p.
std::string recipe_graph(const FastExportRequest& q, const fs::path& script, const fs::path& fonts) {
  std::string W = std::to_string(q.width), H = std::to_string(q.height);
  std::string h = std::to_string(std::max(6L, std::lround(q.height * 0.005)));
  char d[64];
  std::snprintf(d, sizeof d, "%g", std::max(q.duration_sec, 0.001));
  std::string accent = q.accent_color.substr(q.accent_color.find_first_not_of('#'));
  return "[0:v]scale=" + W + ":" + H + ":force_original_aspect_ratio=decrease,pad=" + W + ":" + H +
         ":(ow-iw)/2:(oh-ih)/2[bg];[bg]vignette=PI/5[vig];[vig]subtitles=" +
         escape_filter_path(script.string()) + ":fontsdir=" + escape_filter_path(fonts.string()) +
         "[subbed];[subbed]drawbox=x=0:y=ih-" + h + ":w=iw:h=" + h + ":color=white@0.14:t=fill[track];" +
         "[track]drawbox=x=0:y=ih-" + h + ":w=iw*min(1\\,t/" + d + "):h=" + h + ":color=0x" + accent +
         "@1.0:t=fill[bar];[bar]format=yuv420p[v]";
}

// The floor: decode, scale and pad, encode.
std::string floor_graph(const FastExportRequest& q) {
  std::string W = std::to_string(q.width), H = std::to_string(q.height);
  return "[0:v]scale=" + W + ":" + H + ":force_original_aspect_ratio=decrease,pad=" + W + ":" + H +
         ":(ow-iw)/2:(oh-ih)/2,format=yuv420p[v]";
}

std::vector<int> lengths() {
  const char* v = std::getenv("QUILLET_BENCH_LENGTHS");
  std::string text = v && *v ? v : "10,60";
  std::vector<int> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (int n = std::atoi(text.substr(at, comma - at).c_str()); n > 0) out.push_back(n);
    at = comma + 1;
  }
  return out;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int rounds = bench::env_int("QUILLET_BENCH_ROUNDS", 5);
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  HostClient host(isolated_env(t.path), d.host().string());
  int channel = 0;
  struct Figures {
    int seconds;
    std::vector<double> host_s, recipe_s, floor_s, recipe_ratio, floor_ratio;
  };
  std::vector<Figures> all;
  for (int seconds : lengths()) {
    std::printf("making a %d s 1080x1920 source clip...\n", seconds);
    fs::path src = make_clip(t / ("src" + std::to_string(seconds) + ".mp4"),
                             "-c:v libx264 -preset ultrafast -c:a aac -shortest", seconds, "1080x1920");
    FastExportRequest req;
    req.source_path = src.string();
    req.ass = caption_script(seconds);
    req.width = 1080;
    req.height = 1920;
    req.duration_sec = seconds;
    req.bitrate = 6220800;
    req.show_vignette = req.show_progress_bar = true;
    req.accent_color = "#ffe14d";

    auto through_host = [&] {
      json::Object args{{"request", json::Object{{"sourcePath", req.source_path},
                                                 {"outputPath", (t / "host.mp4").string()},
                                                 {"ass", req.ass},
                                                 {"width", 1080},
                                                 {"height", 1920},
                                                 {"durationSec", req.duration_sec},
                                                 {"copyAudio", false},
                                                 {"bitrate", 6220800},
                                                 {"showVignette", true},
                                                 {"showProgressBar", true},
                                                 {"accentColor", "#ffe14d"}}},
                        {"onEvent", "__CHANNEL__:" + std::to_string(++channel)}};
      double t0 = bench::now_s();
      auto r = host.call("export_fast", args);
      if (!r.ok) std::fprintf(stderr, "export_fast failed: %s\n", r.error().c_str());
      return bench::now_s() - t0;
    };
    // The same encoder arguments as the back end's, around another graph.
    auto direct = [&](bool recipe) {
      FastExportRequest q = req;
      q.output_path = (t / (recipe ? "recipe.mp4" : "floor.mp4")).string();
      fs::path script = t / "recipe.ass";
      write_file(script, q.ass);
      return bench::time_ffmpeg(fast_export_ffmpeg_args(
          q, recipe ? recipe_graph(q, script, d.dir.path / "fonts") : floor_graph(q)));
    };

    // Interleaved runs, their order turning, so that other load on the machine hurts all alike.
    Figures f{seconds, {}, {}, {}, {}, {}};
    for (int i = 0; i < rounds; ++i) {
      double r = 0, h = 0, fl = 0;
      std::vector<std::function<void()>> runs = {[&] { r = direct(true); }, [&] { h = through_host(); },
                                                 [&] { fl = direct(false); }};
      std::rotate(runs.begin(), runs.begin() + i % runs.size(), runs.end());
      for (auto& run : runs) run();
      f.recipe_s.push_back(r);
      f.host_s.push_back(h);
      f.floor_s.push_back(fl);
      f.recipe_ratio.push_back(h / r);
      f.floor_ratio.push_back(h / fl);
    }
    std::printf("fast export, %d s of 1080x1920 with vignette and progress bar, %d interleaved rounds:\n",
                seconds, rounds);
    std::printf("  through the command host: %s\n", bench::summary(f.host_s, " s", 2).c_str());
    std::printf("  the recipe as written:    %s\n", bench::summary(f.recipe_s, " s", 2).c_str());
    std::printf("  floor, no overlay:        %s\n", bench::summary(f.floor_s, " s", 2).c_str());
    all.push_back(std::move(f));
  }
  for (const auto& f : all) {
    std::string at = ", " + std::to_string(f.seconds) + " s";
    bench::figure("fast export / Part recipe" + at, f.recipe_ratio);
    bench::figure("fast export / floor" + at, f.floor_ratio);
    bench::figure("fast export seconds" + at, f.host_s);
  }
  return 0;
}
