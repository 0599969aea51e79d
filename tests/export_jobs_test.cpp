#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <future>
#include <thread>

#include "capture_sink.hpp"
#include "export/jobs.hpp"
#include "media/probe.hpp"
#include "media_fixtures.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

json::Object start_args(const fs::path& src, const fs::path& out, int w, int h, int frames = 38) {
  return {{"request", json::Object{{"sourcePath", src.string()},
                                   {"outputPath", out.string()},
                                   {"width", w},
                                   {"height", h},
                                   {"totalFrames", frames},
                                   {"copyAudio", true},
                                   {"bitrate", 2000000}}}};
}

// An RGBA frame: transparent, with an opaque box of `colour` in its middle half.
std::string frame_with_box(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  std::string f(static_cast<std::size_t>(w) * h * 4, '\0');
  for (int y = h / 4; y < 3 * h / 4; ++y)
    for (int x = w / 4; x < 3 * w / 4; ++x) {
      std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
      f[i] = static_cast<char>(r), f[i + 1] = static_cast<char>(g), f[i + 2] = static_cast<char>(b);
      f[i + 3] = static_cast<char>(255);
    }
  return f;
}

struct Pusher {
  HostClient& host;
  fs::path frame_file;
  HostReply push(const std::string& id, std::optional<std::uint64_t> length = std::nullopt) {
    json::Object extra{{"headers", json::Object{{"x-job-id", id}}}, {"bodyFile", frame_file.string()}};
    if (length) extra.emplace_back("bodyLength", *length);
    return host.call("export_push_frame", json::Object{}, extra);
  }
};

std::string start_ok(HostClient& host, const json::Object& args) {
  auto r = host.call("export_start", args);
  EXPECT_TRUE(r.ok) << r.error();
  return r.ok ? *r.value.get("jobId")->as_string() : std::string();
}

// Starts an export and cancels it by its run `delay` later, before the start has answered:
// the start ends Cancelled, or, had it ended first, with a job the cancel found by its run.
void cancel_while_starting(Pusher& p, const json::Object& args, const std::string& run,
                           std::chrono::microseconds delay = {}) {
  int started = p.host.send("export_start", args);
  std::this_thread::sleep_for(delay);
  EXPECT_TRUE(p.host.call("export_cancel", json::Object{{"jobId", run}}).value.is_null());
  auto r = p.host.wait(started);
  if (r.ok) {
    EXPECT_EQ(p.push(*r.value.get("jobId")->as_string()).error(), "That export is no longer running.");
  } else {
    EXPECT_EQ(r.error(), "Cancelled");
  }
}

// A whole exact export with transparent frames: start, push until done, finish.
HostReply export_exact(HostClient& host, const fs::path& src, const fs::path& out, int w, int h, int frames) {
  auto started = host.call("export_start", start_args(src, out, w, h, frames));
  if (!started.ok) return started;
  std::string id = *started.value.get("jobId")->as_string();
  fs::path frame = out.string() + ".frame";
  write_file(frame, std::string(static_cast<std::size_t>(w) * h * 4, '\0'));
  Pusher p{host, frame};
  for (int i = 0; i < frames; ++i) {
    auto r = p.push(id);
    if (!r.ok || !*r.value.get("accepting")->as_bool()) break;
  }
  fs::remove(frame);
  return host.call("export_finish", json::Object{{"jobId", id}});
}

// One frame of a caption-like layer, 2 px bar rows at the bottom: a translucent ramp over
// every row (the vignette's part, when `backdrop`), an opaque box moving down one row a frame
// and a bar growing along the bottom.
struct Layer {
  int w, h;
  bool backdrop;
  int box_top(int i) const { return 4 + i; }
  static constexpr int box_rows = 6;
  std::string frame(int i) const {
    std::string f(static_cast<std::size_t>(w) * h * 4, '\0');
    auto put = [&](int x, int y, int r, int g, int b, int a) {
      std::size_t k = (static_cast<std::size_t>(y) * w + x) * 4;
      f[k] = static_cast<char>(r), f[k + 1] = static_cast<char>(g), f[k + 2] = static_cast<char>(b);
      f[k + 3] = static_cast<char>(a);
    };
    for (int y = 0; y < h && backdrop; ++y)
      for (int x = 0; x < w; ++x) put(x, y, 0, 0, 0, (x * 3 + y * 2) % 140);
    for (int y = box_top(i); y < box_top(i) + box_rows; ++y)
      for (int x = w / 4; x < 3 * w / 4; ++x) put(x, y, 250, 20 + 7 * i, 40, 255);
    for (int y = h - 2; y < h; ++y)
      for (int x = 0; x < i * w / 30 && x < w; ++x) put(x, y, 255, 225, 77, 255);
    return f;
  }
  // The rows of frame i that differ from a frame of the ramp alone.
  std::pair<int, int> changing(int i) const { return {box_top(i), h}; }
};

struct BandPush {
  std::string top, rows;
  std::uint64_t offset, length;
  std::string left{}, cols{}, frame_bands{}, frame{};
};

// A push whose body is `length` bytes of the body file from `offset`, with band headers
// where given (an empty text leaves that header out).
HostReply push_band(HostClient& host, const std::string& id, const fs::path& body, const BandPush& b) {
  json::Object headers{{"x-job-id", id}};
  if (!b.top.empty()) headers.emplace_back("x-band-top", b.top);
  if (!b.rows.empty()) headers.emplace_back("x-band-rows", b.rows);
  if (!b.left.empty()) headers.emplace_back("x-band-left", b.left);
  if (!b.cols.empty()) headers.emplace_back("x-band-cols", b.cols);
  if (!b.frame_bands.empty()) headers.emplace_back("x-frame-bands", b.frame_bands);
  if (!b.frame.empty()) headers.emplace_back("x-frame", b.frame);
  return host.call("export_push_frame", json::Object{},
                   json::Object{{"headers", headers},
                                {"bodyFile", body.string()},
                                {"bodyOffset", b.offset},
                                {"bodyLength", b.length}});
}

enum class Road { Whole, Band, TwoBands, Rects, Batched };

// `rows` rows of `frame` from row `top`, `cols` pixels of each from column `left`.
std::string cut(const std::string& frame, int w, int top, int rows, int left, int cols) {
  std::string out;
  for (int y = top; y < top + rows; ++y)
    out += frame.substr((static_cast<std::size_t>(y) * w + left) * 4, cols * 4);
  return out;
}

// Exports `frames` frames of `layer`: every frame whole, or after a whole first frame as one
// band of the rows that differ from the frame before, or as two: the box's rows and the bar's,
// whole or only as wide as the box and the bar; or those rectangles of up to three frames in
// one numbered push.
fs::path export_layer(HostClient& host, const fs::path& src, const fs::path& out, const Layer& layer,
                      int frames, Road road) {
  std::string id = start_ok(host, start_args(src, out, layer.w, layer.h, frames));
  fs::path body = out.string() + ".rgba";
  const std::size_t stride = static_cast<std::size_t>(layer.w) * 4;
  std::pair<int, int> before{layer.h, 0};
  // Sends one push; false once it failed or the encoder takes no more.
  auto send = [&](const std::string& pixels, const BandPush& push) {
    write_file(body, pixels);
    auto r = push_band(host, id, body, push);
    EXPECT_TRUE(r.ok) << r.error();
    return r.ok && *r.value.get("accepting")->as_bool();
  };
  for (int i = 0; road == Road::Batched && i < frames;) {
    BandPush push{"", "", 0, 0};
    push.frame = std::to_string(i);
    std::string pixels;
    if (i == 0) {
      pixels = layer.frame(0);
      before = layer.changing(0);
      ++i;
    }
    for (int k = 0; k < 3 && i < frames && push.frame != "0"; ++k, ++i) {
      const int top = std::min(layer.changing(i).first, before.first);
      const int box_bottom = layer.box_top(i) + Layer::box_rows, bar = layer.h - 2, w = layer.w;
      const std::string frame = layer.frame(i), sep = k ? "," : "";
      pixels += cut(frame, w, top, box_bottom - top, w / 4, w / 2) + cut(frame, w, bar, 2, 0, i * w / 30);
      push.top += sep + std::to_string(top) + "," + std::to_string(bar);
      push.rows += sep + std::to_string(box_bottom - top) + ",2";
      push.left += sep + std::to_string(w / 4) + ",0";
      push.cols += sep + std::to_string(w / 2) + "," + std::to_string(i * w / 30);
      push.frame_bands += sep + "2";
      before = layer.changing(i);
    }
    push.length = pixels.size();
    if (!send(pixels, push)) break;
  }
  for (int i = 0; road != Road::Batched && i < frames; ++i) {
    std::string frame = layer.frame(i);
    BandPush push{"", "", 0, frame.size()};
    auto [top, bottom] = layer.changing(i);
    if (road != Road::Whole && i > 0) {
      top = std::min(top, before.first), bottom = std::max(bottom, before.second);
      if (road == Road::Band) {
        push = {std::to_string(top), std::to_string(bottom - top), stride * top, stride * (bottom - top)};
      } else {
        int box_bottom = layer.box_top(i) + Layer::box_rows, bar = layer.h - 2;
        push = {std::to_string(top) + "," + std::to_string(bar), std::to_string(box_bottom - top) + ",2", 0,
                0};
        if (road == Road::TwoBands) {
          frame = frame.substr(stride * top, stride * (box_bottom - top)) + frame.substr(stride * bar);
        } else {
          const int w = layer.w, bar_cols = i * w / 30;
          frame = cut(frame, w, top, box_bottom - top, w / 4, w / 2) + cut(frame, w, bar, 2, 0, bar_cols);
          push.left = std::to_string(w / 4) + ",0";
          push.cols = std::to_string(w / 2) + "," + std::to_string(bar_cols);
        }
        push.length = frame.size();
      }
    }
    before = layer.changing(i);
    if (!send(frame, push)) break;
  }
  auto fin = host.call("export_finish", json::Object{{"jobId", id}});
  EXPECT_TRUE(fin.ok) << fin.error();
  return out;
}

}  // namespace

TEST(ExportJobs, ExactExportOfAShortClip) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "160x120");
  SourceBytes before(src);
  write_file(t / "frame.rgba", frame_with_box(120, 160, 255, 0, 0));
  HostClient host(isolated_env(t.path));
  Pusher p{host, t / "frame.rgba"};

  // Refused starts do not use up an id.
  auto odd = host.call("export_start", start_args(src, t / "o.mp4", 1081, 1920));
  EXPECT_EQ(odd.error(), "Export size 1081x1920 must be even on both axes");
  EXPECT_EQ(host.call("export_start", start_args(src, t / "o.mp4", 120, 160, 0)).error(),
            "Nothing to export \u2014 there are no frames.");
  EXPECT_EQ(host.call("export_start", start_args(t / "none.mp4", t / "o.mp4", 120, 160)).error(),
            "File not found: " + (t / "none.mp4").string());

  fs::path out = t / "deep" / "er" / "concat:out.mp4";
  auto started = host.call("export_start", start_args(src, out, 120, 160, 38));
  ASSERT_TRUE(started.ok) << started.error();
  EXPECT_EQ(json::to_string(started.value), "{\"jobId\":\"export-0\",\"totalFrames\":38}");

  auto short_frame = p.push("export-0", 120 * 160 * 4 - 1);
  EXPECT_EQ(short_frame.error(), "Frame is 76799 bytes but 120x160 RGBA needs 76800");
  std::uint32_t written = 0;
  for (int i = 0; i < 38; ++i) {
    auto r = p.push("export-0");
    ASSERT_TRUE(r.ok) << r.error();
    if (!*r.value.get("accepting")->as_bool()) break;
    written = static_cast<std::uint32_t>(r.value.get("framesWritten")->as_number()->as_f64());
  }
  EXPECT_GE(written, 30u);
  auto fin = host.call("export_finish", json::Object{{"jobId", "export-0"}});
  ASSERT_TRUE(fin.ok) << fin.error();
  EXPECT_EQ(*fin.value.as_string(), out.string());
  EXPECT_EQ(host.call("export_finish", json::Object{{"jobId", "export-0"}}).error(),
            "That export is no longer running.");
  EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", "export-0"}}).value.is_null());
  ASSERT_TRUE(fs::exists(out));  // a cancel after the finish leaves the file

  auto info = wait_task(probe_media_file(out.string()));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->width, 120u);
  EXPECT_EQ(info->height, 160u);
  EXPECT_EQ(info->audio_codec, "aac");
  EXPECT_NEAR(info->duration_sec, 1.0, 0.15);
  auto frame = decode_frame_rgb(out, 5);
  auto centre = pixel_at(frame, 120, 60, 80);
  EXPECT_TRUE(near_colour(centre, {255, 0, 0}, 8)) << centre.r << "," << centre.g << "," << centre.b;
  auto outside = pixel_at(frame, 120, 60, 5);  // transparent frame over the black padding
  EXPECT_TRUE(near_colour(outside, {0, 0, 0}, 8)) << outside.r << "," << outside.g << "," << outside.b;

  // The next started job gets the next id.
  auto next = start_ok(host, start_args(src, t / "second.mp4", 120, 160));
  EXPECT_EQ(next, "export-1");
  host.call("export_cancel", json::Object{{"jobId", next}});
  EXPECT_TRUE(before.unchanged());
}

TEST(ExportJobs, FramesPastTheSourceEnd) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 0.5, "64x48");
  SourceBytes before(src);
  write_file(t / "frame.rgba", frame_with_box(64, 48, 0, 0, 255));
  HostClient host(isolated_env(t.path));
  Pusher p{host, t / "frame.rgba"};
  auto id = start_ok(host, start_args(src, t / "o.mp4", 64, 48));
  // Push well past the source's 15 frames until the encoder stops taking them.
  std::string stopped;
  for (int i = 0; i < 400 && stopped.empty(); ++i) {
    auto r = p.push(id);
    ASSERT_TRUE(r.ok) << r.error();
    if (!*r.value.get("accepting")->as_bool()) stopped = json::to_string(r.value);
  }
  ASSERT_FALSE(stopped.empty());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(json::to_string(p.push(id).value), stopped);
  auto fin = host.call("export_finish", json::Object{{"jobId", id}});
  ASSERT_TRUE(fin.ok) << fin.error();
  EXPECT_TRUE(before.unchanged());
}

TEST(ExportJobs, CancelAndRefusedPushes) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  SourceBytes before(src);
  write_file(t / "frame.rgba", frame_with_box(64, 48, 0, 255, 0));
  HostClient host(isolated_env(t.path));
  Pusher p{host, t / "frame.rgba"};
  EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", "export-77"}}).value.is_null());
  auto id = start_ok(host, start_args(src, t / "c.mp4", 64, 48));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(p.push(id).ok);

  EXPECT_EQ(host.call("export_push_frame", json::Object{{"jobId", id}}).error(), "Expected a raw frame body");
  auto no_header =
      host.call("export_push_frame", json::Object{}, json::Object{{"bodyFile", (t / "frame.rgba").string()}});
  EXPECT_EQ(no_header.error(), "Missing the export job id");
  EXPECT_EQ(p.push("export-\xC3\xA9").error(), "Missing the export job id");
  EXPECT_EQ(p.push(id + " ").error(), "That export is no longer running.");

  EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", id}}).value.is_null());
  EXPECT_FALSE(fs::exists(t / "c.mp4"));
  EXPECT_EQ(p.push(id).error(), "That export is no longer running.");
  EXPECT_EQ(host.call("export_finish", json::Object{{"jobId", id}}).error(),
            "That export is no longer running.");
  EXPECT_TRUE(before.unchanged());
}

// With nowhere to keep the crash record of its hidden partial file (the cache folder full or
// unwritable; here a file stands where the records go), the export refuses to start, clearly,
// and leaves nothing beside its output.
TEST(ExportJobs, NoStartWithoutTheCrashRecord) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  fs::create_directories(t / "cache" / "com.quillet.desktop");
  write_file(t / "cache" / "com.quillet.desktop" / "exports", "in the way");
  fs::create_directories(t / "out");
  HostClient host(isolated_env(t.path));
  auto r = host.call("export_start", start_args(src, t / "out" / "e.mp4", 64, 48));
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.error().starts_with("Cannot start writing " + (t / "out" / "e.mp4").string() +
                                    ": its work file could not be recorded in the cache folder"))
      << r.error();
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
}

TEST(ExportJobs, FailingEncoder) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  SourceBytes before(src);
  write_file(t / "frame.rgba", frame_with_box(64, 48, 0, 255, 0));
  struct Case {
    std::string script, error;
  } cases[] = {
      {"exit 1", "ffmpeg failed: exited with exit status: 1"},
      {"echo '  encoder broke  ' >&2; exit 3", "ffmpeg failed: encoder broke"},
      {"echo 'bad \\377' >&2; exit 4", "ffmpeg failed: exited with exit status: 4"},
      {"kill -9 $$", "ffmpeg failed: exited with signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    HostDir d;
    // Writes its output, then fails without reading its input.
    d.fake_tool("ffmpeg", "for last; do :; done; echo x > \"${last#file:}\"; " + c.script);
    HostClient host(isolated_env(t.path), d.host().string());
    Pusher p{host, t / "frame.rgba"};
    auto id = start_ok(host, start_args(src, t / "f.mp4", 64, 48));
    HostReply r;
    // Past a full input pipe a write waits for the encoder to end, so this always stops.
    for (int i = 0; i < 400; ++i) {
      r = p.push(id);
      ASSERT_TRUE(r.ok) << r.error();
      if (!*r.value.get("accepting")->as_bool()) break;
    }
    EXPECT_FALSE(*r.value.get("accepting")->as_bool());
    EXPECT_EQ(host.call("export_finish", json::Object{{"jobId", id}}).error(), c.error);
    EXPECT_FALSE(fs::exists(t / "f.mp4"));
  }
  // A missing encoder.
  HostDir none;
  HostClient host(isolated_env(t.path), none.host().string());
  EXPECT_EQ(host.call("export_start", start_args(src, t / "f.mp4", 64, 48)).error(),
            "The bundled ffmpeg tool is missing from the app. Reinstalling should fix it.");
  EXPECT_TRUE(before.unchanged());
}

TEST(ExportJobs, NeverWritesOverItsSource) {
  TempDir t;
  fs::create_directories(t / "v");
  auto src = make_clip(t / "v" / "b.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  SourceBytes before(src);
  auto outputs = spellings_of(src);
  auto names = folder_names(t / "v");
  HostClient host(isolated_env(t.path));
  for (const auto& out : outputs) {
    auto r = host.call("export_start", start_args(src, out, 64, 48));
    EXPECT_EQ(r.error(),
              "The export would overwrite its own source video \u2014 choose another name for the export.")
        << out;
    EXPECT_TRUE(before.unchanged()) << out;
    EXPECT_EQ(folder_names(t / "v"), names) << out;
  }
  // No job was started, so the next one is the first.
  EXPECT_EQ(start_ok(host, start_args(src, t / "other.mp4", 64, 48)), "export-0");
}

TEST(ExportJobs, AnExistingOutputStaysUntilTheNewOneIsWhole) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  SourceBytes before(src);
  write_file(t / "frame.rgba", frame_with_box(64, 48, 0, 255, 0));
  fs::create_directories(t / "out");
  fs::path out = t / "out" / "keep.mp4";
  write_file(out, "the last export");
  auto only_keep = std::vector<std::string>{"keep.mp4"};
  {
    HostClient host(isolated_env(t.path));
    Pusher p{host, t / "frame.rgba"};
    // Cancelled part way: the old file stays and the partial one goes.
    auto id = start_ok(host, start_args(src, out, 64, 48));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(p.push(id).ok);
    EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", id}}).value.is_null());
    EXPECT_EQ(read_file(out), "the last export");
    EXPECT_EQ(folder_names(t / "out"), only_keep);
    // Finished: the new file takes the old one's place.
    id = start_ok(host, start_args(src, out, 64, 48));
    for (int i = 0; i < 38; ++i) {
      auto r = p.push(id);
      ASSERT_TRUE(r.ok) << r.error();
      if (!*r.value.get("accepting")->as_bool()) break;
    }
    auto fin = host.call("export_finish", json::Object{{"jobId", id}});
    ASSERT_TRUE(fin.ok) << fin.error();
    EXPECT_TRUE(wait_task(probe_media_file(out.string())).ok());
    EXPECT_EQ(folder_names(t / "out"), only_keep);
  }
  {  // A failing encoder leaves the finished file of before.
    std::string last = read_file(out);
    HostDir d;
    d.fake_tool("ffmpeg", "for last; do :; done; echo partial > \"${last#file:}\"; exit 1");
    HostClient host(isolated_env(t.path), d.host().string());
    auto id = start_ok(host, start_args(src, out, 64, 48));
    EXPECT_EQ(host.call("export_finish", json::Object{{"jobId", id}}).error(),
              "ffmpeg failed: exited with exit status: 1");
    EXPECT_EQ(read_file(out), last);
    EXPECT_EQ(folder_names(t / "out"), only_keep);
  }
  EXPECT_TRUE(before.unchanged());
}

TEST(ExportJobs, KeepsEveryFrameOfAVariableRateSource) {
  TempDir t;
  HostClient host(isolated_env(t.path));
  struct Case {
    int fps_a, fps_b;
    bool joined;
  } cases[] = {{15, 30, false}, {24, 60, false}, {15, 30, true}, {24, 60, true}};
  for (const auto& c : cases) {
    std::string name = std::to_string(c.fps_a) + (c.joined ? "+" : "-") + std::to_string(c.fps_b);
    auto src = c.joined ? make_joined_clip(t / (name + ".mp4"), c.fps_a, c.fps_b, 2.0)
                        : make_vfr_clip(t / (name + ".mp4"), c.fps_a, c.fps_b, 2.0);
    SourceBytes before(src);
    fs::path out = t / (name + "-captioned.mp4");
    auto probed = wait_task(probe_media_file(src.string()));
    ASSERT_TRUE(probed.ok()) << name;
    auto plan = host.call(
        "export_plan", json::Object{{"durationSec", probed->duration_sec}, {"width", 160}, {"height", 120}});
    int frames = static_cast<int>(plan.value.get("totalFrames")->as_number()->as_f64());
    auto fin = export_exact(host, src, out, 160, 120, frames);
    ASSERT_TRUE(fin.ok) << fin.error();
    EXPECT_EQ(count_frames(out), count_frames(src)) << name;
    auto in_info = wait_task(probe_media_file(src.string())),
         out_info = wait_task(probe_media_file(out.string()));
    ASSERT_TRUE(in_info.ok() && out_info.ok());
    EXPECT_NEAR(out_info->duration_sec, in_info->duration_sec, 0.05) << name;
    EXPECT_TRUE(before.unchanged());
  }
}

TEST(ExportJobs, FailsOnASourceWhoseDataEndsEarly) {
  TempDir t;
  auto src = make_truncated_clip(t / "cut.mp4", 6.0);
  SourceBytes before(src);
  fs::create_directories(t / "out");
  HostClient host(isolated_env(t.path));
  auto fin = export_exact(host, src, t / "out" / "cut-captioned.mp4", 160, 120, 180);
  EXPECT_EQ(
      fin.error().rfind("The source video seems damaged or incomplete: its picture and sound stop at ", 0),
      0u)
      << fin.error();
  EXPECT_NE(fin.error().find(" s of 6.0 s."), std::string::npos) << fin.error();
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
  EXPECT_TRUE(before.unchanged());
}

TEST(ExportJobs, ToolErrorsCarryNoMemoryAddresses) {
  TempDir t;
  write_file(t / "fake.mp4", "not a video at all");
  SourceBytes before(t / "fake.mp4");
  // A probe that takes the file for a video, so that ffmpeg's own failure is the answer.
  HostDir d;
  d.link_tool("ffmpeg");
  d.fake_tool("ffprobe", kVideoProbe);
  HostClient host(isolated_env(t.path), d.host().string());
  auto id = start_ok(host, start_args(t / "fake.mp4", t / "o.mp4", 64, 48));
  auto fin = host.call("export_finish", json::Object{{"jobId", id}});
  EXPECT_EQ(fin.error().rfind("ffmpeg failed: [mov,mp4,m4a,3gp,3g2,mj2] moov atom not found", 0), 0u)
      << fin.error();
  EXPECT_EQ(fin.error().find(" @ 0x"), std::string::npos) << fin.error();
  EXPECT_FALSE(fs::exists(t / "o.mp4"));
  EXPECT_TRUE(before.unchanged());
}

TEST(ExportJobs, BandsGiveTheFileOfWholeFrames) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x96");
  // Frames of at least the pipe's size are spliced into it rather than copied.
  auto large_src = make_clip(t / "large.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "640x480");
  HostClient host(isolated_env(t.path));
  struct Case {
    Layer layer;
    fs::path src;
    std::string tag;
  } cases[] = {{{64, 96, true}, src, "backdrop"},
               {{64, 96, false}, src, "clear"},
               {{640, 480, true}, large_src, "large"}};
  for (const auto& [layer, clip, tag] : cases) {
    SCOPED_TRACE(tag);
    auto whole = read_file(export_layer(host, clip, t / (tag + "-whole.mp4"), layer, 30, Road::Whole));
    ASSERT_FALSE(whole.empty());
    for (auto [road, name] : {std::pair{Road::Band, "bands"},
                              {Road::TwoBands, "two"},
                              {Road::Rects, "rects"},
                              {Road::Batched, "batched"}}) {
      auto file = read_file(export_layer(host, clip, t / (tag + "-" + name + ".mp4"), layer, 30, road));
      EXPECT_TRUE(whole == file) << "the road of " << name << " changed the encoded video";
    }
  }
  // The moving box really is in the video: frame 20 shows it at rows 24 to 29.
  auto frame = decode_frame_rgb(t / "backdrop-bands.mp4", 20);
  auto box = pixel_at(frame, 64, 32, 26);
  EXPECT_TRUE(near_colour(box, {250, 160, 40}, 12)) << box.r << "," << box.g << "," << box.b;
}

TEST(ExportJobs, AFrameStillInThePipeIsNotChangedByTheNext) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "640x480");
  // An encoder that reads slowly, so that part of each frame still waits in the pipe when
  // the next arrives; it keeps what it read and writes a stand-in output.
  fs::path kept = t / "kept.rgba";
  HostDir d;
  d.fake_tool("ffmpeg",
              "for last; do :; done; python3 -c '\n"
              "import sys, time\n"
              "with open(sys.argv[1], \"wb\") as f:\n"
              "    while b := sys.stdin.buffer.read(65536):\n"
              "        f.write(b); time.sleep(0.004)' '" +
                  kept.string() + "'; echo x > \"${last#file:}\"");
  HostClient host(isolated_env(t.path), d.host().string());
  Layer layer{640, 480, true};
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += layer.frame(i);
  for (Road road : {Road::TwoBands, Road::Rects, Road::Batched}) {
    export_layer(host, src, t / "out.mp4", layer, 8, road);
    auto got = read_file(kept);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "a frame changed while the encoder was reading it";
  }
}

TEST(ExportJobs, RefusedBandsLeaveTheJobAsItWas) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  // Two frames' bytes, so that a push may be longer than a frame.
  write_file(t / "frame.rgba", frame_with_box(64, 48, 0, 255, 0) + frame_with_box(64, 48, 0, 255, 0));
  HostClient host(isolated_env(t.path));
  auto id = start_ok(host, start_args(src, t / "b.mp4", 64, 48));
  const std::string counts = "x-frame-bands must give every frame at least one band, and count every band";
  const std::string count_numbers = "x-frame-bands must be whole numbers of bands, one each a frame";
  const std::string needs = "A band needs x-band-top and x-band-rows, both whole numbers of rows";
  const std::string needs_cols =
      "Band columns need x-band-left and x-band-cols, both whole numbers of columns, one each a band";
  std::string zeros = "0";
  for (int i = 1; i < 10000; ++i) zeros += ",0";
  struct Case {
    BandPush push;
    std::string error;
  } cases[] = {
      {{"40", "10", 0, 10 * 256}, "A band of 10 rows from row 40 does not fit a frame of 48 rows"},
      {{"1", "4294967295", 0, 256}, "A band of 4294967295 rows from row 1 does not fit a frame of 48 rows"},
      {{"0", "4", 0, 3 * 256}, "Band is 768 bytes but 4 rows of 64 RGBA pixels need 1024"},
      {{"0", "4", 0, 64 * 48 * 4}, "Band is 12288 bytes but 4 rows of 64 RGBA pixels need 1024"},
      {{"4", "", 0, 256}, needs},
      {{"", "4", 0, 256}, needs},
      {{"-1", "4", 0, 1024}, needs},
      {{"0", "1.5", 0, 1024}, needs},
      {{"0", " 4", 0, 1024}, needs},
      {{"0", "0x4", 0, 1024}, needs},
      {{"4294967296", "4", 0, 1024}, needs},
      {{"0,20", "4", 0, 1024}, needs},
      {{"0,", "4,4", 0, 1024}, needs},
      {{"0,20", "4,4,4", 0, 2048}, needs},
      {{"20,0", "4,4", 0, 2048}, "Bands must go down the frame without overlapping"},
      {{"0,2", "4,4", 0, 2048}, "Bands must go down the frame without overlapping"},
      {{"0,40", "4,10", 0, 14 * 256}, "A band of 10 rows from row 40 does not fit a frame of 48 rows"},
      {{"0,10", "4,4", 0, 4 * 256}, "Band is 1024 bytes but 8 rows of 64 RGBA pixels need 2048"},
      {{"20", "0", 0, 0}, "A band needs at least one row"},
      {{"0", "0", 0, 0}, "A band needs at least one row"},
      {{"0,4", "4,0", 0, 1024}, "A band needs at least one row"},
      {{zeros, zeros, 0, 0}, "A band needs at least one row"},
      {{"0", "4", 0, 128, "60", "8"},
       "A band of 8 columns from column 60 does not fit a frame of 64 columns"},
      {{"0", "4", 0, 64, "1", "4294967295"},
       "A band of 4294967295 columns from column 1 does not fit a frame of 64 columns"},
      {{"0", "4", 0, 64, "4294967295", "1"},
       "A band of 1 columns from column 4294967295 does not fit a frame of 64 columns"},
      {{"0", "4", 0, 0, "8", "0"}, "A band needs at least one column"},
      {{"0,10", "4,2", 0, 128, "8,0", "8,0"}, "A band needs at least one column"},
      {{"0", "4", 0, 128, "8", ""}, needs_cols},
      {{"0", "4", 0, 128, "", "8"}, needs_cols},
      {{"", "", 0, 128, "0", "8"}, needs_cols},
      {{"0,10", "4,2", 0, 192, "8", "8"}, needs_cols},
      {{"0,10", "4,2", 0, 192, "8,8", "8"}, needs_cols},
      {{"0", "4", 0, 128, "8,8", "8,8"}, needs_cols},
      {{"0", "4", 0, 128, "-1", "8"}, needs_cols},
      {{"0", "4", 0, 128, "8", "4294967296"}, needs_cols},
      {{"0", "4", 0, 128, "8", "8,"}, needs_cols},
      {{"0", "4", 0, 127, "8", "8"}, "Band is 127 bytes but 4 rows of 8 RGBA pixels need 128"},
      {{"0", "4", 0, 4 * 256, "0", "8"}, "Band is 1024 bytes but 4 rows of 8 RGBA pixels need 128"},
      {{"0,10", "4,2", 0, 128, "8,0", "8,64"}, "Band is 128 bytes but its 160 RGBA pixels need 640"},
      {{"0,2", "4,4", 0, 256, "0,32", "8,8"}, "Bands must go down the frame without overlapping"},
      {{"20", "8", 20 * 256, 8 * 256},
       "The first frame must be pushed whole: bands only change a frame before them"},
      {{"0,10", "4,2", 0, 6 * 256, "", "", "1"}, counts},
      {{"0,10", "4,2", 0, 6 * 256, "", "", "1,0,1"}, counts},
      {{"0,10", "4,2", 0, 6 * 256, "", "", "3"}, counts},
      {{"", "", 0, 64 * 48 * 4, "", "", "1"}, counts},
      {{"0", "4", 0, 1024, "", "", "x"}, count_numbers},
      {{"0", "4", 0, 1024, "", "", "1,"}, count_numbers},
      {{"0", "4", 0, 1024, "", "", "4294967296"}, count_numbers},
      {{"0,10", "4,2", 0, 6 * 256, "", "", "1;1"}, count_numbers},
      {{"0,10", "4,2", 0, 6 * 256, "", "", "[1],\"1\""}, count_numbers},
      {{"0,0,0,0,0", "1,1,1,1,1", 0, 5 * 256, "", "", "1,1,1,1,1"}, "A push carries 4 frames at most"},
      {{"0,2", "4,4", 0, 8 * 256, "", "", "2"}, "Bands must go down the frame without overlapping"},
      {{"0,0", "4,4", 0, 4 * 256, "", "", "1,1"}, "The frames' bands need more than the push's 1024 bytes"},
      {{"0,0", "4,4", 0, 9 * 256, "", "", "1,1"}, "The frames' bands need 2048 bytes but the push is 2304"},
      {{"0,0", "48,1", 0, 49 * 256, "", "", "1,1"},
       "A push of several frames carries one frame's bytes at most"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.push.top.substr(0, 20) + " / " + c.push.rows.substr(0, 20) + " / " + c.push.left + " / " +
                 c.push.cols + " / " + c.push.frame_bands);
    EXPECT_EQ(push_band(host, id, t / "frame.rgba", c.push).error(), c.error);
  }
  // None of them wrote anything: a whole frame, a band, two touching bands, two rectangles,
  // one as far right as the frame goes and one whole row, and two frames of a band each, still
  // go in turn.
  for (auto [push, written] :
       {std::pair{BandPush{"", "", 0, 64 * 48 * 4}, 1}, std::pair{BandPush{"20", "8", 20 * 256, 8 * 256}, 2},
        std::pair{BandPush{"0,4", "4,6", 0, 10 * 256}, 3},
        std::pair{BandPush{"0,47", "4,1", 0, 4 * 16 + 64 * 4, "60,0", "4,64"}, 4},
        std::pair{BandPush{"0,20", "4,8", 0, 12 * 256, "", "", "1,1"}, 6}}) {
    auto r = push_band(host, id, t / "frame.rgba", push);
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.value.get("framesWritten")->as_number()->as_f64(), written);
    EXPECT_TRUE(*r.value.get("accepting")->as_bool());
  }
  host.call("export_cancel", json::Object{{"jobId", id}});
}

// Several pushes in flight can reach the back end in any order; numbered ones are written
// in number order, and one waiting for its turn ends with the job.
TEST(ExportJobs, NumberedPushesGoInNumberOrder) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  AppState state;
  ExportRequest req{src.string(), (t / "n.mp4").string(), 64, 48, 3, true, 2000000};
  auto id = block_on_value(start_export_job(state, req));
  ASSERT_TRUE(id.ok()) << id.error().text;
  auto push = [&](int number, std::string frame) {
    auto task = [](AppState& s, std::string job, std::string body, int n) -> rt::Task<std::string> {
      auto r = co_await push_export_frame(s, job, std::move(body), {}, static_cast<std::uint32_t>(n));
      co_return r ? "wrote " + std::to_string(r->frames_written) : r.error().text;
    };
    return asio::co_spawn(rt::executor(), task(state, *id, std::move(frame), number), asio::use_future);
  };
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<std::future<std::string>> replies;
  for (int n : {2, 1, 0})
    replies.push_back(push(n, frame_with_box(64, 48, colours[n].r, colours[n].g, colours[n].b)));
  EXPECT_EQ(replies[0].get(), "wrote 3");
  EXPECT_EQ(replies[1].get(), "wrote 2");
  EXPECT_EQ(replies[2].get(), "wrote 1");
  EXPECT_EQ(push(1, frame_with_box(64, 48, 0, 0, 0)).get(), "Frame 1 was already written");
  auto waiting = push(9, frame_with_box(64, 48, 0, 0, 0));
  while (block_on_value(waiting_push_count(state)) == 0) std::this_thread::yield();
  // One push a number, a few frames ahead at most.
  EXPECT_EQ(push(9, frame_with_box(64, 48, 0, 0, 0)).get(), "Frame 9 is already waiting for its turn");
  EXPECT_EQ(push(36, frame_with_box(64, 48, 0, 0, 0)).get(),
            "Frame 36 is too far ahead: the next frame to write is 3");
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  auto out = block_on_value(finish_export_job(state, *id));
  ASSERT_TRUE(out.ok()) << out.error().text;
  EXPECT_EQ(waiting.get(), "That export is no longer running.");
  for (int n = 0; n < 3; ++n) {
    auto got = pixel_at(decode_frame_rgb(t / "n.mp4", n), 64, 32, 24);
    EXPECT_TRUE(near_colour(got, colours[n], 40)) << n << ": " << got.r << "," << got.g << "," << got.b;
  }
}

namespace {

// The most memory the process has held at once, in kB.
long peak_memory_kb(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

}  // namespace

// Pushes numbered ahead are checked as they arrive: one that does not fit and one too far
// ahead are refused at once, so only a few frames wait in memory; at the end of its input
// the host ends those, cancels the job and exits.
TEST(ExportJobs, PushesAheadAreCheckedAsTheyArriveAndEndWithTheInput) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  fs::create_directories(t / "out");
  const int w = 1080, h = 1920;
  write_file(t / "frame.rgba", std::string(static_cast<std::size_t>(w) * h * 4, '\0'));
  HostClient host(isolated_env(t.path));
  auto id = start_ok(host, start_args(src, t / "out" / "a.mp4", w, h));
  auto numbered = [&](std::uint32_t n, json::Object headers = {}, std::uint64_t length = 0) {
    headers.emplace_back("x-job-id", id);
    headers.emplace_back("x-frame", std::to_string(n));
    json::Object extra{{"headers", headers}, {"bodyFile", (t / "frame.rgba").string()}};
    if (length) extra.emplace_back("bodyLength", length);
    return host.send("export_push_frame", json::Object{}, extra);
  };
  std::vector<int> waiting;
  for (std::uint32_t n = 1; n <= 40; ++n) {
    if (n <= 8) {
      waiting.push_back(numbered(n));
      continue;
    }
    EXPECT_EQ(host.wait(numbered(n)).error(),
              "Frame " + std::to_string(n) +
                  (n <= 32 ? " must wait: 8 pushes already wait for their turn"
                           : " is too far ahead: the next frame to write is 0"));
  }
  // A push of two frames is one of the pushes waiting, and its last frame counts for how far
  // ahead it is.
  const json::Object two{{"x-band-top", "0,0"}, {"x-band-rows", "1,1"}, {"x-frame-bands", "1,1"}};
  EXPECT_EQ(host.wait(numbered(8, two, 2ull * w * 4)).error(), "Frame 8 is already waiting for its turn");
  EXPECT_EQ(host.wait(numbered(32, two, 2ull * w * 4)).error(),
            "Frame 33 is too far ahead: the next frame to write is 0");
  auto misfit = numbered(2, {{"x-band-top", "1915"}, {"x-band-rows", "10"}}, 10ull * w * 4);
  EXPECT_EQ(host.wait(misfit).error(), "A band of 10 rows from row 1915 does not fit a frame of 1920 rows");
  auto first_band = numbered(0, {{"x-band-top", "0"}, {"x-band-rows", "10"}}, 10ull * w * 4);
  EXPECT_EQ(host.wait(first_band).error(),
            "The first frame must be pushed whole: bands only change a frame before them");
  // Eight frames wait, 8.3 MB each; the refused ones were let go.
  const pid_t host_pid = host.pid();
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory aside, so the peak says nothing there
  EXPECT_LT(peak_memory_kb(host_pid), 160 * 1024);
#endif
  auto encoders = children_of(host_pid);
  ASSERT_EQ(encoders.size(), 1u);

  EXPECT_EQ(host.close(), 0);
  // The host cancels the job as it ends: the pushes still waiting are cancelled with it.
  for (int r : waiting) EXPECT_EQ(host.wait(r).error(), "Cancelled");
  EXPECT_NE(::kill(encoders[0], 0), 0) << "the encoder outlived the host";
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
}

// Two exports at once: one is cancelled while it starts, while frames are written, or while
// it finishes, and stops there without a file; the other finishes with its file.
TEST(ExportJobs, EachCancelStopsItsOwnExportInEveryStage) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  fs::create_directories(t / "out");
  write_file(t / "frame.rgba", std::string(64ull * 48 * 4, '\0'));
  // ffmpeg as it is, except that the export to "held.mp4" (through its partial file, named
  // after it) takes its frames and then waits
  // to be ended: its finish stays in progress.
  HostDir dir;
  dir.link_tool("ffprobe");
  dir.fake_tool("ffmpeg", "case \"$*\" in */.held.*) cat > /dev/null; exec sleep 60;; esac\nexec " +
                              shell_quote((bin_dir() / "ffmpeg").string()) + " \"$@\"");
  for (const char* stage : {"starting", "writing", "finishing"}) {
    SCOPED_TRACE(stage);
    fs::remove_all(t / "out");
    fs::create_directories(t / "out");
    HostClient host(isolated_env(t.path), dir.host().string());
    Pusher p{host, t / "frame.rgba"};
    std::string other = start_ok(host, start_args(src, t / "out" / "other.mp4", 64, 48, 30));
    json::Object args = start_args(
        src, t / "out" / (std::string(stage) == "finishing" ? "held.mp4" : "mine.mp4"), 64, 48, 30);
    args.emplace_back("runId", "mine");
    std::string mine;
    if (std::string(stage) == "starting") {
      // The cancel names the start's run: it goes before the start has answered.
      cancel_while_starting(p, args, "mine");
    } else {
      mine = start_ok(host, args);
      ASSERT_TRUE(p.push(mine).ok);
      ASSERT_TRUE(p.push(other).ok);
      if (std::string(stage) == "writing") {
        EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", mine}}).value.is_null());
        EXPECT_EQ(p.push(mine).error(), "That export is no longer running.");
        EXPECT_EQ(host.call("export_finish", json::Object{{"jobId", mine}}).error(),
                  "That export is no longer running.");
      } else {
        int finishing = host.send("export_finish", json::Object{{"jobId", mine}});
        // Only once the finish has begun: a push is then refused.
        for (int i = 0; i < 1000 && p.push(mine).error() != "That export is no longer running."; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", mine}}).value.is_null());
        EXPECT_EQ(host.wait(finishing).error(), "Cancelled");
      }
    }
    for (int i = 1; i < 30; ++i) ASSERT_TRUE(p.push(other).ok);
    auto done = host.call("export_finish", json::Object{{"jobId", other}});
    ASSERT_TRUE(done.ok) << done.error();
    EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{"other.mp4"});
  }
}

// export_cancel tells a job's key from a run id by its form, and a start cannot take a
// job's key as its run id: a cancel ends only the export it names.
TEST(ExportJobs, JobKeysAndRunIdsAreApart) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  write_file(t / "frame.rgba", std::string(64ull * 48 * 4, '\0'));
  HostClient host(isolated_env(t.path));
  Pusher p{host, t / "frame.rgba"};
  std::string a = start_ok(host, start_args(src, t / "a.mp4", 64, 48, 30));
  EXPECT_EQ(a, "export-0");
  json::Object taken = start_args(src, t / "b.mp4", 64, 48, 30);
  taken.emplace_back("runId", "export-0");
  EXPECT_EQ(host.call("export_start", taken).error(),
            "The run id export-0 has the form of an export job's id.");
  json::Object named = start_args(src, t / "c.mp4", 64, 48, 30);
  named.emplace_back("runId", "export-");
  std::string c = start_ok(host, named);
  EXPECT_EQ(c, "export-1") << "a refused start takes no number";

  EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", "export-0"}}).value.is_null());
  EXPECT_EQ(p.push(a).error(), "That export is no longer running.");
  ASSERT_TRUE(p.push(c).ok) << "the cancel of export-0 ended another job";
  EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", "export-"}}).value.is_null());
  EXPECT_EQ(p.push(c).error(), "That export is no longer running.");
  EXPECT_FALSE(fs::exists(t / "b.mp4"));
}

// Cancels that come at every moment of a start or of a finish: each export ends either done,
// with its file and no job, or cancelled, with neither, and no encoder is left.
TEST(ExportJobs, ACancelAtAnyMomentOfTheStartOrTheFinishLeavesNoJobOrHalfDone) {
  TempDir t;
  auto src = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48");
  write_file(t / "frame.rgba", std::string(64ull * 48 * 4, '\0'));
  fs::create_directories(t / "out");
  HostClient host(isolated_env(t.path));
  Pusher p{host, t / "frame.rgba"};
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    const auto delay = std::chrono::microseconds(i * 700);
    const fs::path out = t / "out" / "x.mp4";
    json::Object args = start_args(src, out, 64, 48, 30);
    const std::string run = "run-" + std::to_string(i);
    args.emplace_back("runId", run);
    bool done = false;
    if (i % 2 == 0) {
      cancel_while_starting(p, args, run, delay);
    } else {
      std::string id = start_ok(host, args);
      for (int f = 0; f < 30; ++f) ASSERT_TRUE(p.push(id).ok);
      int finishing = host.send("export_finish", json::Object{{"jobId", id}});
      std::this_thread::sleep_for(delay);
      EXPECT_TRUE(host.call("export_cancel", json::Object{{"jobId", id}}).value.is_null());
      auto r = host.wait(finishing);
      done = r.ok;
      // A cancel that overtook the finish on its way ended the job before the finish began.
      if (!r.ok) {
        EXPECT_TRUE(r.error() == "Cancelled" || r.error() == "That export is no longer running.")
            << r.error();
      }
      EXPECT_EQ(p.push(id).error(), "That export is no longer running.");
    }
    EXPECT_EQ(children_of(host.pid()), std::vector<pid_t>{});
    EXPECT_EQ(folder_names(t / "out"), done ? std::vector<std::string>{"x.mp4"} : std::vector<std::string>{});
    fs::remove(out);
  }
}
