// Fast export through the command host against the recipe as it was written (ffmpeg's
// vignette filter, two drawbox bars, no colour conversion) with the same encoder arguments,
// and against the floor: the same source decoded, scaled and encoded with no overlay at all.
// Every ffmpeg run here starts from the product's own ffmpeg command (its first arguments and
// the environment it gives its child, malloc settings included), on the cores this process
// may use, so both sides run alike. The product's extra time over the recipe is then split:
// its probe of the source, its own filter graph (its ffmpeg command run directly against the
// recipe's) and the host's own work around them; the encoder's arguments are the same on
// every side. 1080x1920 clips of each length in QUILLET_BENCH_LENGTHS (default 10,60).
//
//   build/bin/bench_fast_export            (QUILLET_BENCH_ROUNDS=5 by default)
//   taskset -c 0-3 build/bin/bench_fast_export     pinned; the figures name the cores

#include "export/fast_export.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app/sidecar.hpp"
#include "bench_common.hpp"
#include "media/probe.hpp"
#include "media_fixtures.hpp"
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

// Runs the product's ffmpeg command with `args`, its output discarded; seconds taken.
double time_product_ffmpeg(const std::vector<std::string>& args) {
  double t0 = bench::now_s();
  auto cmd = ffmpeg_command();
  auto child = cmd ? cmd->args(args).std_out(Stdio::Null).start() : Result<Child>(std::move(cmd).error());
  if (!child) {
    std::fprintf(stderr, "ffmpeg did not start: %s\n", display_app_error(child.error()).c_str());
    return 0;
  }
  auto status = wait_task(child->wait());
  if (!status || !status->success()) std::fprintf(stderr, "ffmpeg failed\n");
  return bench::now_s() - t0;
}

// "pinned to the cores 0-3" or "unpinned, 15 cores": the cores this process may use.
std::string cores_in_use() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "cores unknown";
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (static_cast<long>(cores.size()) >= online) return "unpinned, " + std::to_string(online) + " cores";
  std::string text;
  for (std::size_t i = 0; i < cores.size();) {
    std::size_t j = i;
    while (j + 1 < cores.size() && cores[j + 1] == cores[j] + 1) ++j;
    text += (text.empty() ? "" : ",") + std::to_string(cores[i]) +
            (j > i ? "-" + std::to_string(cores[j]) : std::string());
    i = j + 1;
  }
  return "pinned to the cores " + text;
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
  const std::string cores = cores_in_use();
  std::printf("%s; every side's ffmpeg starts from the product's own ffmpeg command and environment\n",
              cores.c_str());
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  HostClient host(isolated_env(t.path), d.host().string());
  // The vignette's mask the product makes once and keeps, for its graph run directly.
  auto mask = wait_task(vignette_mask(t / "masks", 1080, 1920));
  if (!mask) {
    std::fprintf(stderr, "no vignette mask: %s\n", display_app_error(mask.error()).c_str());
    return 1;
  }
  int channel = 0;
  struct Figures {
    int seconds;
    std::vector<double> host_s, product_s, recipe_s, floor_s, probe_s, recipe_ratio, floor_ratio;
    std::vector<double> graph_s, host_own_s;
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
    fs::path script = t / "captions.ass";
    write_file(script, req.ass);
    enum class Graph { Product, Recipe, Floor };
    // The same encoder arguments as the back end's, around one of the graphs.
    auto direct = [&](Graph g) {
      FastExportRequest q = req;
      q.output_path = (t / "direct.mp4").string();
      std::string graph;
      if (g == Graph::Recipe) {
        graph = recipe_graph(q, script, d.dir.path / "fonts");
      } else if (g == Graph::Floor) {
        graph = floor_graph(q);
      } else if (auto own = fast_export_filter_graph(q, script, d.dir.path / "fonts", *mask)) {
        graph = *own;
      }
      return time_product_ffmpeg(fast_export_ffmpeg_args(q, graph));
    };
    auto probe = [&] {
      double t0 = bench::now_s();
      if (!wait_task(probe_media_file(req.source_path))) std::fprintf(stderr, "the probe failed\n");
      return bench::now_s() - t0;
    };

    // Interleaved runs, their order turning, so that other load on the machine hurts all alike.
    Figures f{seconds, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    for (int i = 0; i < rounds; ++i) {
      double r = 0, h = 0, pr = 0, fl = 0, pb = 0;
      std::vector<std::function<void()>> runs = {
          [&] { r = direct(Graph::Recipe); }, [&] { h = through_host(); },
          [&] { pr = direct(Graph::Product); }, [&] { fl = direct(Graph::Floor); }, [&] { pb = probe(); }};
      std::rotate(runs.begin(), runs.begin() + i % runs.size(), runs.end());
      for (auto& run : runs) run();
      f.recipe_s.push_back(r);
      f.host_s.push_back(h);
      f.product_s.push_back(pr);
      f.floor_s.push_back(fl);
      f.probe_s.push_back(pb);
      f.recipe_ratio.push_back(h / r);
      f.floor_ratio.push_back(h / fl);
      f.graph_s.push_back(pr - r);
      f.host_own_s.push_back(h - pr - pb);
    }
    std::vector<double> extra;
    for (int i = 0; i < rounds; ++i) extra.push_back(f.host_s[i] - f.recipe_s[i]);
    std::printf("fast export, %d s of 1080x1920 with vignette and progress bar, %d interleaved rounds, %s:\n",
                seconds, rounds, cores.c_str());
    std::printf("  through the command host:            %s\n", bench::summary(f.host_s, " s", 2).c_str());
    std::printf("  its ffmpeg command, run directly:    %s\n", bench::summary(f.product_s, " s", 2).c_str());
    std::printf("  the recipe as written:               %s\n", bench::summary(f.recipe_s, " s", 2).c_str());
    std::printf("  floor, no overlay:                   %s\n", bench::summary(f.floor_s, " s", 2).c_str());
    std::printf("  the host over the recipe, each round: %s, of which\n",
                bench::summary(extra, " s", 3).c_str());
    // The product keeps its last probes: only each length's first export runs ffprobe, as an
    // export after the page has opened the file runs none.
    std::printf("    the probe of the source (kept after the first): %s\n",
                bench::summary(f.probe_s, " s", 3).c_str());
    std::printf("    its filter graph over the recipe's:          %s\n",
                bench::summary(f.graph_s, " s", 3).c_str());
    std::printf("    the host's own work (files, progress, move): %s\n",
                bench::summary(f.host_own_s, " s", 3).c_str());
    std::printf(
        "    the encoder: the same arguments on every side; decode, scale and encode alone take the floor\n");
    all.push_back(std::move(f));
  }
  for (const auto& f : all) {
    std::string at = ", " + std::to_string(f.seconds) + " s, " + cores;
    bench::figure("fast export / the recipe" + at, f.recipe_ratio);
    bench::figure("fast export / floor" + at, f.floor_ratio);
    bench::figure("fast export seconds" + at, f.host_s);
    bench::figure("fast export, the probe, seconds" + at, f.probe_s, 3);
    bench::figure("fast export, its filter graph over the recipe's, seconds" + at, f.graph_s, 3);
    bench::figure("fast export, the host's own work, seconds" + at, f.host_own_s, 3);
  }
  return 0;
}
