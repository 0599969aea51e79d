/*
 * Runs the fast export end to end through the host, and its filter graph directly in ffmpeg, then
 * checks the pixels, progress events and files that result. Helpers build caption scripts, request
 * objects and event channels, render one frame of the graph to raw RGB, and model the vignette's
 * darkening so measured brightness can be compared with it. Real ffmpeg and ffprobe are linked
 * into a host folder for most tests, while fake shell scripts replace them to produce failures,
 * partial output and malformed progress. Most tests snapshot their source's bytes and check at the
 * end that it did not change.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <regex>
#include <vector>

#include "export/fast_export.hpp"
#include "export/request_checks.hpp"
#include "media/probe.hpp"
#include "media_fixtures.hpp"
#include "vignette_shape.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

// A script that fills a centred box of `w`x`h` with an ASS colour (&HBBGGRR).
std::string box_script(int play_w, int play_h, int w, int h, const std::string& colour) {
  // Alignment 7 in the style puts the \pos point at the drawing's top-left, so ((play_w − w)/2,
  // (play_h − h)/2) centres the box. For a 120×160 play area and a 60×40 box it spans x 30–90 and
  // y 60–100. The colour is written blue-green-red, so "0000FF" is pure red.
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(play_w) +
         "\nPlayResY: " + std::to_string(play_h) +
         "\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
         "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
         "Outline, "
         "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: Default,DejaVu Sans,20,&H00" +
         colour + ",&H00" + colour +
         ",&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,{\\pos(" +
         std::to_string((play_w - w) / 2) + "," + std::to_string((play_h - h) / 2) + ")\\p1}m 0 0 l " +
         std::to_string(w) + " 0 " + std::to_string(w) + " " + std::to_string(h) + " 0 " + std::to_string(h) +
         "{\\p0}\n";
}

json::Object fast_request(const fs::path& src, const fs::path& out, const std::string& ass, int w, int h,
                          bool options, double duration = 1.0) {
  // `options` switches the vignette and the progress bar together. The green accent is the colour
  // the bar checks look for.
  return {{"sourcePath", src.string()},
          {"outputPath", out.string()},
          {"ass", ass},
          {"width", w},
          {"height", h},
          {"durationSec", duration},
          {"copyAudio", false},
          {"bitrate", 2000000},
          {"showVignette", options},
          {"showProgressBar", options},
          {"accentColor", "#00ff00"}};
}

json::Object exact_args(const fs::path& src, const fs::path& out, int w, int h, int frames) {
  // export_start's request names a frame count and carries no caption script, duration or overlay
  // options.
  return {{"request", json::Object{{"sourcePath", src.string()},
                                   {"outputPath", out.string()},
                                   {"width", w},
                                   {"height", h},
                                   {"totalFrames", frames},
                                   {"copyAudio", false},
                                   {"bitrate", 2000000}}}};
}

json::Object fast_args(json::Object req, int channel) {
  // The channel number is the one a test later passes to host.messages to read this call's events.
  return {{"request", std::move(req)}, {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
}

// A second of a flat colour, the source the graph checks run on.
fs::path flat_source(const fs::path& dir, const std::string& size) {
  // FFV1 is lossless, so the flat colour reaches the graph without compression noise.
  return make_media(
      dir / ("flat-" + size + ".mkv"),
      {"-f", "lavfi", "-i", "color=c=0x3050c0:r=30:d=1:s=" + size, "-pix_fmt", "yuv420p", "-c:v", "ffv1"});
}

// Frame 15 (0.5 s) of the fast export's filter graph run by ffmpeg on `src`, with `script`
// as the captions, as RGB read the way decode_frame_rgb reads it.
struct GraphFrame {
  // Packed rows of width × 3 bytes, as the rawvideo rgb24 output writes them.
  std::string rgb;
  int width = 0;
  Rgb at(int x, int y) const { return pixel_at(rgb, width, x, y); }
};

GraphFrame run_graph(const fs::path& src, const FastExportRequest& req, const std::string& script) {
  // The script's name holds a quote, comma, brackets, colon and semicolon, so every run also
  // exercises escape_filter_path inside a real graph.
  fs::path ass = src.parent_path() / "it's, [a]: b;c.ass";
  write_file(ass, script);
  // If the mask fails, the builder gets an empty path. The EXPECT records the failure but the run
  // goes on.
  auto mask = wait_task(vignette_mask(src.parent_path() / "masks", req.width, req.height));
  EXPECT_TRUE(mask.ok());
  // select=eq(n\,15) keeps the sixteenth frame, 0.5 s at 30 fps. Its comma is escaped because a
  // bare one would end the filter.
  std::string graph =
      fast_export_filter_graph(req, ass, "/usr/share/fonts/truetype/dejavu", mask.ok() ? *mask : fs::path())
          .value() +
      ";[v]select=eq(n\\,15),scale=in_color_matrix=bt709:in_range=tv,format=rgb24[rgb]";
  auto run = run_ffmpeg({"-i", "file:" + src.string(), "-filter_complex", graph, "-map", "[rgb]", "-frames:v",
                         "1", "-f", "rawvideo", "pipe:1"});
  return {std::move(run.out), static_cast<int>(req.width)};
}

// BT.709 luma weights scaled by 10000 in integer arithmetic, so grey 200,200,200 gives 200.
int luma(Rgb c) { return (2126 * c.r + 7152 * c.g + 722 * c.b) / 10000; }

std::string show(Rgb c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// A script with no events, so any change in the picture comes from fitting, the bar or the
// vignette, never from captions.
const std::string kNoCaptions =
    "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// Tests call this on the output's folder to check that no caption script was left there.
bool any_script_left(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".ass") return true;
  return false;
}

}  // namespace

TEST(FastExport, BurnsTheScriptInTheChosenColours) {
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "160x120");
  SourceBytes before(src);
  HostClient host(isolated_env(t.path), d.host().string());
  // Portrait export of a landscape source: padded above and below.
  fs::path out = t / "out dir" / "clip, [1]: it's.mp4";
  // The script's play area matches the 120×160 export, so the red box lands in the middle of the
  // padded frame.
  auto r = host.call(
      "export_fast",
      fast_args(fast_request(src, out, box_script(120, 160, 60, 40, "0000FF"), 120, 160, false), 1));
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(*r.value.as_string(), out.string());
  auto msgs = host.messages(1);
  ASSERT_GE(msgs.size(), 2u);
  // The last event is done, and the one before it reports full progress with a speed string, so
  // progress reaches 1.0 before done is sent.
  EXPECT_EQ(json::to_string(msgs.back()), "{\"kind\":\"done\"}");
  EXPECT_EQ(*msgs[msgs.size() - 2].get("kind")->as_string(), "progress");
  EXPECT_EQ(json::to_string(*msgs[msgs.size() - 2].get("progress")), "1.0");
  EXPECT_TRUE(msgs[msgs.size() - 2].get("speed")->as_string()) << json::to_string(msgs[msgs.size() - 2]);
  EXPECT_FALSE(any_script_left(out.parent_path()));
  EXPECT_TRUE(before.unchanged());

  auto info = wait_task(probe_media_file(out.string()));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 120u);
  EXPECT_EQ(info->height, 160u);
  EXPECT_EQ(info->video_codec, "h264");
  // copyAudio is false in the request, yet AAC audio is still present in the output.
  EXPECT_EQ(info->audio_codec, "aac");
  // Frame 10 falls inside the dialogue, which runs from 0 to 9 s.
  auto frame = decode_frame_rgb(out, 10);
  // (60, 80) is the centre of the 120×160 frame, inside the box spanning x 30–90 and y 60–100.
  auto centre = pixel_at(frame, 120, 60, 80);
  EXPECT_TRUE(near_colour(centre, {255, 0, 0}, 8)) << centre.r << "," << centre.g << "," << centre.b;
  auto pad = pixel_at(frame, 120, 60, 5);  // the padding is black
  EXPECT_TRUE(near_colour(pad, {0, 0, 0}, 8)) << pad.r << "," << pad.g << "," << pad.b;
}

namespace {

// The darkening the vignette's description asks for at (x, y) of a w x h frame.
double vignette_alpha(double x, double y, double w, double h) {
  namespace v = vignette_shape;
  // d is the distance from the description's centre with each axis divided by its own radius, so d
  // = 1 lies on the ellipse those radii describe.
  double d = std::hypot((x - v::centre_x * w) / (v::radius_x * w), (y - v::centre_y * h) / (v::radius_y * h));
  if (d <= v::stops.front().at) return v::stops.front().alpha;
  // Between two stops the alpha is interpolated linearly. Below the first stop and beyond the
  // last, it stays at that stop's alpha.
  for (std::size_t i = 1; i < v::stops.size(); ++i)
    if (d <= v::stops[i].at)
      return v::stops[i - 1].alpha + (v::stops[i].alpha - v::stops[i - 1].alpha) * (d - v::stops[i - 1].at) /
                                         (v::stops[i].at - v::stops[i - 1].at);
  return v::stops.back().alpha;
}

}  // namespace

// The fast export's vignette against its description, the one the interface draws: a flat
// light grey picture, portrait, landscape and small, darkened at the centre, the corners, the
// middle of each edge and between, by the share the description gives there.
TEST(FastExport, VignetteDarkensAsItsDescriptionSays) {
  TempDir t;
  const Rgb grey{200, 200, 200};
  for (const char* size : {"1080x1920", "1920x1080", "360x640"}) {
    // atoi stops at the 'x', giving the width; the height is read from just after it.
    int w = std::atoi(size), h = std::atoi(std::strchr(size, 'x') + 1);
    fs::path src = make_media(t / (std::string("grey-") + size + ".mkv"),
                              {"-f", "lavfi", "-i", "color=c=0xc8c8c8:r=30:d=1:s=" + std::string(size),
                               "-pix_fmt", "yuv420p", "-color_range", "tv", "-c:v", "ffv1"});
    auto mask = wait_task(vignette_mask(t / "masks", w, h));
    ASSERT_TRUE(mask.ok()) << mask.error().text;
    // Only the vignette runs here, between a null pass and the same RGB conversion run_graph uses,
    // so the frame shows its darkening alone.
    std::string graph = "[0:v]null[bg];" + vignette_filter("bg", "vig", *mask) +
                        ";[vig]scale=in_color_matrix=bt709:in_range=tv,format=rgb24[rgb]";
    auto frame = run_ffmpeg({"-i", "file:" + src.string(), "-filter_complex", graph, "-map", "[rgb]",
                             "-frames:v", "1", "-f", "rawvideo", "pipe:1"})
                     .out;
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(w) * h * 3) << size;
    const Rgb centre = pixel_at(frame, w, w / 2, static_cast<int>(0.4 * h));
    EXPECT_TRUE(near_colour(centre, grey, 3)) << size << ": " << show(centre);
    for (double fx : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      for (double fy : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        // Clamping to w − 2 and h − 2 keeps the 2×2 block inside the frame at the right and bottom
        // edges. For 1080×1920 and fx = 1.0, x = min(1078, 1080) = 1078.
        int x = std::min(w - 2, static_cast<int>(fx * w)), y = std::min(h - 2, static_cast<int>(fy * h));
        // Two by two pixels, the block that shares one colour sample.
        x -= x % 2, y -= y % 2;
        double got = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) got += luma(pixel_at(frame, w, x + dx, y + dy)) / 4.0;
        // Pixel centres x + 0.5 and x + 1.5 average to x + 1, so the expected darkening is taken
        // at the block's centre.
        double want = luma(grey) * (1 - vignette_alpha(x + 1, y + 1, w, h));
        EXPECT_NEAR(got, want, 3.0) << size << " at " << x << "," << y;
      }
    }
  }
}

// The graph as ffmpeg runs it: the picture fitted and padded, its colours kept through the
// matrix changes around the captions, the bar's height and growth, and the vignette under
// the captions.
TEST(FastExportGraph, RunsInFfmpegAndDrawsWhatItAsks) {
  TempDir t;
  const Rgb accent{0xff, 0xe1, 0x4d}, black{0, 0, 0};
  fs::path src = flat_source(t.path, "160x120");
  // The reference is the source's own frame 15, decoded the same way, so the check compares
  // against what the source decodes to rather than the lavfi hex value.
  const Rgb colour = pixel_at(decode_frame_rgb(src, 15), 160, 80, 60);
  FastExportRequest req;
  req.duration_sec = 1.0;
  req.accent_color = "#ffe14d";
  {  // A landscape source in a portrait frame: padded above and below, its colour kept.
    req.width = 120, req.height = 160;
    auto f = run_graph(src, req, kNoCaptions);
    ASSERT_EQ(f.rgb.size(), 120u * 160 * 3);
    EXPECT_TRUE(near_colour(f.at(60, 5), black, 8)) << show(f.at(60, 5));
    EXPECT_TRUE(near_colour(f.at(60, 80), colour, 6)) << show(f.at(60, 80)) << " for " << show(colour);
  }
  req.show_progress_bar = true;
  struct Bar {
    std::uint32_t height;
    int bar;
  } bars[] = {{120, 6}, {1920, 10}, {2200, 11}};
  for (auto b : bars) {  // Half way through, the bar covers the left half of its strip.
    req.width = 64, req.height = b.height;
    auto f = run_graph(src, req, kNoCaptions);
    int h = static_cast<int>(b.height);
    // At frame 15 of a 1 s clip the bar reaches half of the 64-pixel width: x = 8 lies inside it
    // and x = 56 outside.
    EXPECT_TRUE(near_colour(f.at(8, h - 2), accent, 24)) << h << ": " << show(f.at(8, h - 2));
    EXPECT_FALSE(near_colour(f.at(56, h - 2), accent, 60)) << h << ": " << show(f.at(56, h - 2));
    // The strip's top edge, by brightness (a row may share its colour samples with the one
    // above): the faint track over the black padding.
    EXPECT_GT(luma(f.at(56, h - b.bar)), 20) << h << ": " << show(f.at(56, h - b.bar));
    EXPECT_LT(luma(f.at(56, h - b.bar - 1)), 10) << h << ": " << show(f.at(56, h - b.bar - 1));
  }
  struct Length {
    double seconds;
    bool full;
  } lengths[] = {{0.0, true}, {static_cast<double>(NAN), true}, {123456789.25, false}};
  for (auto l : lengths) {  // No length fills the bar at once; a very long one barely starts it.
    req.width = 64, req.height = 120, req.duration_sec = l.seconds;
    auto f = run_graph(src, req, kNoCaptions);
    EXPECT_EQ(near_colour(f.at(60, 118), accent, 24), l.full) << l.seconds << ": " << show(f.at(60, 118));
    EXPECT_EQ(near_colour(f.at(2, 118), accent, 24), l.full) << l.seconds << ": " << show(f.at(2, 118));
  }
  req.show_progress_bar = false;
  req.show_vignette = true;
  req.width = 160, req.height = 120;
  {  // The vignette darkens the corners of the picture, not the captions drawn over it.
    auto plain = run_graph(src, req, kNoCaptions);
    auto corner = plain.at(1, 1), centre = plain.at(80, 60);
    // The corner pixel (1, 1) is measured at its centre, 1.5. It is compared against the centre
    // pixel's luma scaled by one minus the description's alpha there.
    EXPECT_NEAR(luma(corner), luma(centre) * (1 - vignette_alpha(1.5, 1.5, 160, 120)), 3)
        << show(corner) << " against " << show(centre);
    EXPECT_LT(luma(corner) + 8, luma(centre)) << show(corner) << " against " << show(centre);
    // A white box over the whole frame keeps the corner white, which holds only if the captions
    // are drawn after the vignette.
    auto boxed = run_graph(src, req, box_script(160, 120, 160, 120, "FFFFFF"));
    EXPECT_TRUE(near_colour(boxed.at(1, 1), {255, 255, 255}, 8)) << show(boxed.at(1, 1));
  }
}

TEST(FastExport, ProgressBarGrowsWithTime) {
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.fonts();
  auto src = make_clip(t / "src.mkv", "-c:v libx264 -c:a aac -shortest", 2.0, "160x120");
  SourceBytes before(src);
  HostClient host(isolated_env(t.path), d.host().string());
  fs::path out = t / "bar.mp4";
  auto r = host.call(
      "export_fast",
      fast_args(fast_request(src, out, box_script(160, 120, 10, 10, "FFFFFF"), 160, 120, true, 2.0), 1));
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_TRUE(before.unchanged());
  // At frame 9 (0.3 s) the bar covers the first 15 % of the bottom edge; at frame 54 it covers 90 %.
  auto early = decode_frame_rgb(out, 9), late = decode_frame_rgb(out, 54);
  // Row 117 lies inside the 6-row strip of a 120-pixel frame, rows 114 to 119.
  int y = 117;
  EXPECT_TRUE(near_colour(pixel_at(early, 160, 8, y), {0, 255, 0}, 40));
  EXPECT_FALSE(near_colour(pixel_at(early, 160, 120, y), {0, 255, 0}, 60));
  EXPECT_TRUE(near_colour(pixel_at(late, 160, 120, y), {0, 255, 0}, 40));
  EXPECT_FALSE(near_colour(pixel_at(late, 160, 155, y), {0, 255, 0}, 60));
  // Above the bar the picture is untouched by it.
  EXPECT_FALSE(near_colour(pixel_at(late, 160, 8, 100), {0, 255, 0}, 60));
}

TEST(FastExport, Failures) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest");
  SourceBytes before(src);
  std::string ass = box_script(160, 120, 10, 10, "FFFFFF");
  {
    HostClient host(isolated_env(t.path));
    auto r = host.call("export_fast",
                       fast_args(fast_request(t / "none.mp4", t / "o.mp4", ass, 160, 120, false), 1));
    // The missing source is reported with its full path.
    EXPECT_EQ(r.error(), "File not found: " + (t / "none.mp4").string());
  }
  {  // No fonts folder beside this host.
    HostDir d;
    d.link_tool("ffmpeg");
    HostClient host(isolated_env(t.path), d.host().string());
    auto r =
        host.call("export_fast", fast_args(fast_request(src, t / "nf" / "o.mp4", ass, 160, 120, false), 1));
    EXPECT_EQ(r.error(), "The bundled caption fonts are missing \u2014 run scripts/extract-fonts");
    EXPECT_FALSE(any_script_left(t / "nf"));
  }
  // Each case is a shell body for the fake ffmpeg. In the first, out_time_us over the 1 s duration
  // gives progress 0.5 and 0.7; the N/A lines send no event and speed stays 1.5x, and the \377
  // byte on stderr comes back as the replacement character. The third writes a progress line that
  // is not UTF-8 and then sleeps, so the error comes from reading that stream.
  struct Case {
    std::string script, error;
  } cases[] = {
      {"echo 'speed=1.5x'; echo 'out_time_us=500000'; echo 'speed=N/A'; echo 'out_time_us=N/A'; "
       "echo 'out_time_us=700000'; echo 'bad \\377 source' >&2; exit 1",
       "ffmpeg failed: bad \xEF\xBF\xBD source"},
      {"exit 1", "ffmpeg failed: "},
      {"printf 'out_time_us=\\377\\n'; exec sleep 5", "stream did not contain valid UTF-8"},
  };
  int ch = 10;
  for (const auto& c : cases) {
    HostDir d;
    d.fonts();
    // Writes the output it was given, then does what the case says.
    d.fake_tool("ffmpeg", "for last; do :; done; echo x > \"${last#file:}\"; " + c.script);
    HostClient host(isolated_env(t.path), d.host().string());
    // The folder uses ch before the call's ++ch, so folder fail10 goes with channel 11.
    fs::path out = t / ("fail" + std::to_string(ch)) / "o.mp4";
    // Without the vignette, whose mask would be made by a run of this ffmpeg first.
    auto r = host.call("export_fast", fast_args(fast_request(src, out, ass, 160, 120, false), ++ch));
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(any_script_left(out.parent_path()));
    auto msgs = host.messages(ch);
    for (const auto& m : msgs) EXPECT_EQ(*m.get("kind")->as_string(), "progress");
    if (c.error.find("bad") != std::string::npos) {
      EXPECT_FALSE(fs::exists(out));
      ASSERT_EQ(msgs.size(), 2u);
      EXPECT_EQ(json::to_string(msgs[0]), "{\"kind\":\"progress\",\"progress\":0.5,\"speed\":\"1.5x\"}");
      EXPECT_EQ(json::to_string(msgs[1]), "{\"kind\":\"progress\",\"progress\":0.7,\"speed\":\"1.5x\"}");
    }
    // Every failure leaves the output folder empty, with neither a partial file nor a script.
    EXPECT_EQ(folder_names(out.parent_path()), std::vector<std::string>{}) << c.script;
  }
  EXPECT_TRUE(before.unchanged());
}

// Relative paths are refused at the door (see the path table of the host's commands);
// a full path whose file name looks like a protocol address is still that file.
TEST(FastExport, FileNamesThatLookLikeProtocolsAreFiles) {
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  // ffmpeg reads a leading "concat:", "http:" or "pipe:" as a protocol name. These full paths must
  // still be read and written as plain files.
  SourceBytes before(make_clip(t / "concat:src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48"));
  {
    HostClient host(isolated_env(t.path), d.host().string());
    auto r =
        host.call("export_fast", fast_args(fast_request(t / "concat:src.mp4", t / "http:fast.mp4",
                                                        box_script(64, 48, 8, 8, "FFFFFF"), 64, 48, true),
                                           1));
    EXPECT_TRUE(r.ok) << r.error();
    // export_start returns a jobId, and export_finish with that id completes the job before the
    // file checks below.
    auto started =
        host.call("export_start", exact_args(t / "concat:src.mp4", t / "pipe:exact.mp4", 64, 48, 3));
    ASSERT_TRUE(started.ok) << started.error();
    auto fin = host.call("export_finish", json::Object{{"jobId", *started.value.get("jobId")->as_string()}});
    EXPECT_TRUE(fin.ok) << fin.error();
  }
  EXPECT_TRUE(fs::is_regular_file(t / "http:fast.mp4"));
  EXPECT_TRUE(fs::is_regular_file(t / "pipe:exact.mp4"));
  // Names that would pick a muxer writing other files (a playlist's segments, a numbered
  // picture for each frame) still give the one MP4 file.
  {
    HostClient host(isolated_env(t.path), d.host().string());
    fs::create_directories(t / "named");
    auto r =
        host.call("export_fast", fast_args(fast_request(t / "concat:src.mp4", t / "named" / "list.m3u8",
                                                        box_script(64, 48, 8, 8, "FFFFFF"), 64, 48, false),
                                           2));
    EXPECT_TRUE(r.ok) << r.error();
    auto started =
        host.call("export_start", exact_args(t / "concat:src.mp4", t / "named" / "f%03d.png", 64, 48, 3));
    ASSERT_TRUE(started.ok) << started.error();
    EXPECT_TRUE(
        host.call("export_finish", json::Object{{"jobId", *started.value.get("jobId")->as_string()}}).ok);
  }
  EXPECT_EQ(folder_names(t / "named"), (std::vector<std::string>{"f%03d.png", "list.m3u8"}));
  // Bytes 4 to 7 of an MP4 hold the first box's type, ftyp, so the .m3u8 name still produced an
  // MP4 rather than a playlist.
  EXPECT_EQ(read_file(t / "named" / "list.m3u8").substr(4, 4), "ftyp");
  EXPECT_FALSE(any_script_left(t.path));
  EXPECT_TRUE(before.unchanged());
}

TEST(MediaTools, TheBuildsFfmpegOffersWhatTheExportsUse) {
  std::string filters = run_ffmpeg({"-filters"}).out, encoders = run_ffmpeg({"-encoders"}).out;
  // The spaces around each name keep a short name from matching inside a longer one.
  for (const char* f : {" ass ", " vignette ", " geq ", " drawbox ", " overlay ", " colormatrix ", " color ",
                        " scale ", " pad ", " format ", " movie "})
    EXPECT_NE(filters.find(f), std::string::npos) << f;
  for (const char* e : {" libx264 ", " aac ", " ffv1 "}) EXPECT_NE(encoders.find(e), std::string::npos) << e;
}

TEST(FastExport, VignetteMaskIsMadeOncePerSize) {
  TempDir t;
  auto first = wait_task(vignette_mask(t / "masks", 160, 120));
  ASSERT_TRUE(first.ok()) << first.error().text;
  // The unchanged write time after the second call shows the existing mask was reused, not
  // rewritten.
  auto made = fs::last_write_time(*first);
  auto again = wait_task(vignette_mask(t / "masks", 160, 120));
  auto turned = wait_task(vignette_mask(t / "masks", 120, 160));
  ASSERT_TRUE(again.ok() && turned.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(fs::last_write_time(*again), made);
  // Width and height are both part of the file name, so the turned size gets its own mask.
  EXPECT_NE(*turned, *first);
  EXPECT_EQ(folder_names(t / "masks"),
            (std::vector<std::string>{"vignette-2-120x160.mkv", "vignette-2-160x120.mkv"}));
}

TEST(FastExport, NeverWritesOverItsSource) {
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  fs::create_directories(t / "v");
  auto src = make_clip(t / "v" / "b.mp4", "-c:v libx264 -c:a aac -shortest");
  SourceBytes before(src);
  // Each spelling spellings_of gives for the source is tried as the output, and each must be
  // refused before anything in the folder changes.
  auto outputs = spellings_of(src);
  auto names = folder_names(t / "v");
  HostClient host(isolated_env(t.path), d.host().string());
  int ch = 0;
  for (const auto& out : outputs) {
    auto r = host.call(
        "export_fast",
        fast_args(fast_request(src, out, box_script(160, 120, 10, 10, "FFFFFF"), 160, 120, false), ++ch));
    EXPECT_EQ(r.error(),
              "The export would overwrite its own source video \u2014 choose another name for the export.")
        << out;
    EXPECT_TRUE(before.unchanged()) << out;
    EXPECT_EQ(folder_names(t / "v"), names) << out;
  }
}

TEST(FastExport, AnExistingOutputStaysUntilTheNewOneIsWhole) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest");
  SourceBytes before(src);
  std::string ass = box_script(160, 120, 10, 10, "FFFFFF");
  fs::create_directories(t / "out");
  fs::path out = t / "out" / "keep.mp4";
  write_file(out, "the last export");
  {  // ffmpeg writes part of a file and fails
    HostDir d;
    d.fonts();
    // The fake writes "partial" to the path it is given and then fails, so writing straight to
    // keep.mp4 would have lost the old content.
    d.fake_tool("ffmpeg", "for last; do :; done; echo partial > \"${last#file:}\"; exit 1");
    HostClient host(isolated_env(t.path), d.host().string());
    auto r = host.call("export_fast", fast_args(fast_request(src, out, ass, 160, 120, false), 1));
    EXPECT_EQ(r.error(), "ffmpeg failed: ");
    EXPECT_EQ(read_file(out), "the last export");
    // Only keep.mp4 remains, so whatever the failed run wrote is gone too.
    EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{"keep.mp4"});
  }
  {  // a finished export replaces it
    HostDir d;
    d.link_tool("ffmpeg");
    d.link_tool("ffprobe");
    d.fonts();
    HostClient host(isolated_env(t.path), d.host().string());
    auto r = host.call("export_fast", fast_args(fast_request(src, out, ass, 160, 120, false), 1));
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_TRUE(wait_task(probe_media_file(out.string())).ok());
    // After a successful run the folder still holds just keep.mp4, now a probeable video, with
    // nothing left beside it.
    EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{"keep.mp4"});
  }
  EXPECT_TRUE(before.unchanged());
}

TEST(FastExport, KeepsEveryFrameOfAVariableRateSource) {
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  HostClient host(isolated_env(t.path), d.host().string());
  struct Case {
    int fps_a, fps_b;
    bool joined;
  } cases[] = {{15, 30, false}, {24, 60, false}, {15, 30, true}, {24, 60, true}};
  int ch = 0;
  for (const auto& c : cases) {
    std::string name = std::to_string(c.fps_a) + (c.joined ? "+" : "-") + std::to_string(c.fps_b);
    auto src = c.joined ? make_joined_clip(t / (name + ".mp4"), c.fps_a, c.fps_b, 2.0)
                        : make_vfr_clip(t / (name + ".mp4"), c.fps_a, c.fps_b, 2.0);
    SourceBytes before(src);
    fs::path out = t / (name + "-captioned.mp4");
    // The request's 4.0 s duration is twice the clips' 2.0 s, yet frame count and duration must
    // still match the source.
    auto r = host.call(
        "export_fast",
        fast_args(fast_request(src, out, box_script(160, 120, 10, 10, "FFFFFF"), 160, 120, true, 4.0), ++ch));
    ASSERT_TRUE(r.ok) << r.error();
    // Equal frame counts show no frame was dropped or repeated to reach a constant rate.
    EXPECT_EQ(count_frames(out), count_frames(src)) << name;
    auto in_info = wait_task(probe_media_file(src.string())),
         out_info = wait_task(probe_media_file(out.string()));
    ASSERT_TRUE(in_info.ok() && out_info.ok());
    EXPECT_NEAR(out_info->duration_sec, in_info->duration_sec, 0.05) << name;
    EXPECT_TRUE(before.unchanged());
  }
}

TEST(FastExport, FailsOnASourceWhoseDataEndsEarly) {
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  auto src = make_truncated_clip(t / "cut.mp4", 6.0);
  SourceBytes before(src);
  fs::create_directories(t / "out");
  HostClient host(isolated_env(t.path), d.host().string());
  auto r = host.call("export_fast",
                     fast_args(fast_request(src, t / "out" / "cut-captioned.mp4",
                                            box_script(160, 120, 10, 10, "FFFFFF"), 160, 120, false, 6.0),
                               1));
  // The message starts with this text and ends with the requested 6.0 s; the stop time in between
  // is not pinned.
  EXPECT_EQ(
      r.error().rfind("The source video seems damaged or incomplete: its picture and sound stop at ", 0), 0u)
      << r.error();
  EXPECT_NE(r.error().find(" s of 6.0 s."), std::string::npos) << r.error();
  // A failed export sends progress at most, never done.
  for (const auto& m : host.messages(1)) EXPECT_NE(*m.get("kind")->as_string(), "done");
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
  EXPECT_TRUE(before.unchanged());
}

TEST(FastExport, ToolErrorsCarryNoMemoryAddresses) {
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  // A probe that takes the file for a video, so that ffmpeg's own failure is the answer.
  d.fake_tool("ffprobe", kVideoProbe);
  d.fonts();
  write_file(t / "fake.mp4", "not a video at all");
  SourceBytes before(t / "fake.mp4");
  HostClient host(isolated_env(t.path), d.host().string());
  auto r = host.call("export_fast",
                     fast_args(fast_request(t / "fake.mp4", t / "o.mp4",
                                            box_script(160, 120, 10, 10, "FFFFFF"), 160, 120, false),
                               1));
  EXPECT_EQ(r.error().rfind("ffmpeg failed: [mov,mp4,m4a,3gp,3g2,mj2] moov atom not found", 0), 0u)
      << r.error();
  // The " @ 0x…" address ffmpeg prints after a component's name must not appear in the error.
  EXPECT_EQ(r.error().find(" @ 0x"), std::string::npos) << r.error();
  EXPECT_TRUE(before.unchanged());
}

// A request's texts and numbers reach ffmpeg's command line and filter graph only once they
// are what they say: a colour, a size an export can have. A shared project could otherwise
// make ffmpeg write files of its choosing.
TEST(FastExport, RefusesColoursSizesAndValuesOutOfRangeBeforeFfmpegRuns) {
  TempDir t;
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  SourceBytes source(src);
  fs::path victim = t / "victim.txt";
  write_file(victim, "keep me");
  SourceBytes kept(victim);
  // Each sink is filter-graph text that, spliced into the graph unchecked, would add a metadata
  // filter writing to victim.txt.
  const std::string sink = ",nullsink;nullsrc=s=2x2:d=0.1,metadata=mode=print:file=" + victim.string() +
                           ",nullsink;color=c=0xff0000";
  const std::string not_colour = "A colour must be \"#\" followed by 6 or 3 hexadecimal digits.";
  struct Case {
    std::string colour;
    int width, height;
    std::string error;
  } cases[] = {
      {"#ff0000:d=1" + sink, 64, 48, not_colour},
      {"#ff0000;" + sink.substr(1), 64, 48, not_colour},
      {"#ff0000[x];[x]" + sink.substr(1), 64, 48, not_colour},
      {"#ff0000'" + sink + "'", 64, 48, not_colour},
      {"#ff0000\\" + sink, 64, 48, not_colour},
      {"#ff0000\n" + sink, 64, 48, not_colour},
      {"#ff0000,", 64, 48, not_colour},
      {"#ff000;", 64, 48, not_colour},
      {"#f0;", 64, 48, not_colour},
      {"ff0000", 64, 48, not_colour},
      {"##ff0000", 64, 48, not_colour},
      {"#ff00", 64, 48, not_colour},
      {"#gg0000", 64, 48, not_colour},
      {"", 64, 48, not_colour},
      {"#ff0000", 0, 48, "Export size 0x48 must be from 2 to 1920 pixels on each side"},
      {"#ff0000", 64, 1, "Export size 64x1 must be from 2 to 1920 pixels on each side"},
      {"#ff0000", 1922, 48, "Export size 1922x48 must be from 2 to 1920 pixels on each side"},
      {"#ff0000", 64, 4000000, "Export size 64x4000000 must be from 2 to 1920 pixels on each side"},
  };
  HostClient host(isolated_env(t.path), d.host().string());
  // One call completes before the folder is listed, so the final comparison changes only if a
  // refused export wrote something.
  ASSERT_TRUE(host.call("default_model_id").ok);
  const auto before = folder_names(t.path);
  int ch = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    auto req = fast_request(src, t / "out" / "o.mp4", kNoCaptions, c.width, c.height, true);
    // Only accentColor is replaced, so the colour alone decides the error.
    for (auto& [key, value] : req)
      if (key == "accentColor") value = c.colour;
    EXPECT_EQ(host.call("export_fast", fast_args(req, ++ch)).error(), c.error);
    // A refused request sends no event on its channel.
    EXPECT_TRUE(host.messages(ch).empty());
  }
  // Every other value ffmpeg could not make a sound video of has its own text too.
  struct ValueCase {
    const char* what;
    const char* key;
    json::Value value;
    std::string error;
  } values[] = {
      {"odd width", "width", 3, "Export size 3x48 must be even on both axes"},
      {"odd height", "height", 47, "Export size 64x47 must be even on both axes"},
      {"bit rate of 1", "bitrate", 1,
       "The video bit rate 1 must be from 100000 to 100000000 bits per second."},
      {"bit rate above the range", "bitrate", 4000000000u,
       "The video bit rate 4000000000 must be from 100000 to 100000000 bits per second."},
      {"empty script", "ass", "", "The caption script is empty."},
      {"5 MB that are no script", "ass", std::string(5'000'000, 'x'),
       "The caption script is not an ASS script: it must begin with [Script Info]."},
      {"script with a NUL", "ass", kNoCaptions + std::string(1, '\0'),
       "The caption script holds a NUL character."},
      {"duration of 1e308", "durationSec", 1e308, "The video's duration must be from 0 to 1000000 seconds."},
      {"negative duration", "durationSec", -1.0, "The video's duration must be from 0 to 1000000 seconds."},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(c.what);
    auto req = fast_request(src, t / "out" / "o.mp4", kNoCaptions, 64, 48, true);
    for (auto& [key, value] : req)
      if (key == c.key) value = c.value;
    EXPECT_EQ(host.call("export_fast", fast_args(req, ++ch)).error(), c.error);
    EXPECT_TRUE(host.messages(ch).empty());
  }
  // export_start checks size with the same rule and the same text as the fast export.
  auto exact = host.call("export_start", exact_args(src, t / "out" / "e.mp4", 4000, 48, 30));
  EXPECT_EQ(exact.error(), "Export size 4000x48 must be from 2 to 1920 pixels on each side");
  // No refused request left a file, touched the victim or changed the source.
  EXPECT_EQ(folder_names(t.path), before);
  EXPECT_TRUE(kept.unchanged());
  EXPECT_TRUE(source.unchanged());

  // The short form is a colour; the graph builder itself refuses what is not one.
  auto three = fast_request(src, t / "out" / "abc.mp4", kNoCaptions, 64, 48, true);
  for (auto& [key, value] : three)
    if (key == "accentColor") value = "#ABC";
  auto r = host.call("export_fast", fast_args(three, ++ch));
  EXPECT_TRUE(r.ok) << r.error();
  FastExportRequest q;
  q.width = 64, q.height = 48, q.show_progress_bar = true, q.accent_color = "#ABC";
  auto graph = fast_export_filter_graph(q, "/s.ass", "/fonts", "");
  ASSERT_TRUE(graph.ok());
  // Each of the three digits is doubled and lowercased, so #ABC becomes 0xaabbcc.
  EXPECT_NE(graph->find("color=c=0xaabbcc@1.0:"), std::string::npos) << *graph;
  q.accent_color = cases[0].colour;
  // The builder refuses the injected colour by itself, without the request checks in front of it.
  EXPECT_FALSE(fast_export_filter_graph(q, "/s.ass", "/fonts", "").ok());
}

TEST(ExportRequests, ColourAndSizeRules) {
  const std::pair<const char*, const char*> colours[] = {
      {"#ffe14d", "ffe14d"}, {"#FFE14D", "ffe14d"}, {"#abc", "aabbcc"},  {"#000", "000000"},
      {"#ffe14", nullptr},   {"#ffe14d0", nullptr}, {"ffe14d", nullptr}, {"#ffe1 d", nullptr},
      {"#xyz", nullptr},     {"", nullptr},         {"#", nullptr},
  };
  for (const auto& [given, digits] : colours) {
    auto r = colour_hex_digits(given);
    // Valid colours come back as six lowercase digits; the short form's three digits are each
    // doubled.
    EXPECT_EQ(r.ok(), digits != nullptr) << given;
    if (r.ok() && digits) {
      EXPECT_EQ(*r, digits);
    }
  }
  // Each side must be from 2 to 1920 inclusive.
  EXPECT_TRUE(check_export_size(2, 2).ok());
  EXPECT_TRUE(check_export_size(1920, 1920).ok());
  EXPECT_FALSE(check_export_size(1921, 2).ok());
  EXPECT_FALSE(check_export_size(2, 0).ok());
  EXPECT_TRUE(check_export_duration(0).ok());
  EXPECT_FALSE(check_export_duration(std::numeric_limits<double>::infinity()).ok());
  EXPECT_FALSE(check_export_duration(std::nan("")).ok());
  // The edges of each range pass.
  FastExportRequest ok;
  ok.source_path = "/v/src.mp4", ok.output_path = "/v/o.mp4", ok.ass = kNoCaptions;
  ok.width = 2, ok.height = 1920, ok.duration_sec = kMaxExportSec, ok.bitrate = kMinBitrate,
  ok.accent_color = "#fff";
  EXPECT_TRUE(check_fast_export_request(ok).ok());
  ok.duration_sec = 0, ok.bitrate = kMaxBitrate;
  EXPECT_TRUE(check_fast_export_request(ok).ok());
  // The header plus kMaxScriptBytes bytes of ';' exceeds kMaxScriptBytes, which the message states
  // as 64 MiB.
  ok.ass = "[Script Info]\n" + std::string(kMaxScriptBytes, ';');
  EXPECT_EQ(display_app_error(check_fast_export_request(ok).error()),
            "The caption script is larger than 64 MiB.");
}
