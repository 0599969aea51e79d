/*
 * Tests the export planning helpers. export_plan_for turns a duration and frame size into a frame
 * count, frame rate and bit rate, and suggested_export_path_for names an output beside the source.
 * escape_filter_path prepares a path for an ffmpeg graph, and the host's commands are checked to
 * return the same plan and path.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "export/fast_export.hpp"
#include "export/plan.hpp"
#include "host_client.hpp"

using namespace quillet;
using quillet::testing::HostClient;

TEST(ExportPlan, FramesAndBitrates) {
  struct F {
    double d;
    std::uint32_t frames;
  } frames[] = {{60, 1808}, {10, 308}, {1.5, 53}, {59.983, 1807},
                {0, 8},     {-5, 1},   {NAN, 1},  {1e12, 4294967295u}};
  // The table fits d × 30 with its fraction dropped, plus 8: 60 s gives 1800 + 8 = 1808, and
  // 59.983 s gives 1799.49, counted as 1799, so 1807. Negative and NaN durations give 1, and 1e12
  // s stops at the largest 32-bit count.
  for (auto c : frames) EXPECT_EQ(export_plan_for(c.d, 2, 2).total_frames, c.frames) << c.d;
  struct B {
    std::uint32_t w, h, rate;
  } rates[] = {{1080, 1920, 6220800},  {1920, 1080, 6220800},
               {720, 1280, 2764800},   {1012, 1920, 5829120},
               {1920, 1920, 11059200}, {608, 1080, 2000000},
               {4096, 2160, 20000000}, {2, 2, 2000000},
               {0, 1920, 2000000},     {4294967295u, 4294967295u, 20000000}};
  // The table fits width × height × 3, held between 2,000,000 and 20,000,000. For example,
  // 1080×1920×3 = 6,220,800, while 608×1080×3 = 1,969,920 is raised to the floor and 4096×2160×3
  // is cut to the ceiling.
  for (auto c : rates) EXPECT_EQ(export_plan_for(10, c.w, c.h).bitrate, c.rate) << c.w << "x" << c.h;
  EXPECT_EQ(export_plan_for(1, 1, 1).fps, 30u);
}

TEST(ExportPlan, SuggestedPaths) {
  struct C {
    const char *in, *out;
  } cases[] = {
      {"/videos/talk.final.mov", "/videos/talk.final-captioned.mp4"},
      {"/videos/clip", "/videos/clip-captioned.mp4"},
      {"/videos/.mov", "/videos/.mov-captioned.mp4"},
      {"/", "/video-captioned.mp4"},
      {"", "video-captioned.mp4"},
      {"/a/b.mov/", "/a/b-captioned.mp4"},
      {"/a/b.mov/.", "/a/b-captioned.mp4"},
      {"/a/..", "/a/../video-captioned.mp4"},
      {"clip.mp4", "clip-captioned.mp4"},
      {"/top.mp4", "/top-captioned.mp4"},
      {"./x.mkv", "./x-captioned.mp4"},
      {"/v/a.", "/v/a-captioned.mp4"},
      {"/v/\xff.mov", "/v/\xEF\xBF\xBD-captioned.mp4"},
  };
  // Only the last extension goes and trailing "/" and "." parts are dropped. A name left empty
  // becomes "video", and a byte that is not UTF-8 comes back as the replacement character.
  for (auto c : cases) EXPECT_EQ(suggested_export_path_for(c.in), c.out) << c.in;
}

TEST(ExportPlan, ThroughTheHost) {
  HostClient host;
  auto r = host.call("export_plan", json::Object{{"durationSec", 60}, {"width", 1080}, {"height", 1920}});
  ASSERT_TRUE(r.ok) << r.error();
  // The reply's own order, before the test's reader sorts it.
  EXPECT_EQ(json::to_string(r.value),
            "{\"bitrate\":6220800,\"fps\":30,\"framesPerPush\":4,\"pushesInFlight\":4,\"totalFrames\":1808}");
  EXPECT_EQ(export_plan_json(export_plan_for(60, 1080, 1920)),
            "{\"totalFrames\":1808,\"fps\":30,\"bitrate\":6220800,\"pushesInFlight\":4,\"framesPerPush\":4}");
  auto bad = host.call("export_plan", json::Object{{"durationSec", 60}, {"width", -2}, {"height", 1920}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error().rfind("invalid args `width` for command `export_plan`", 0), 0u) << bad.error();
  auto p = host.call("suggested_export_path", json::Object{{"sourcePath", "/nowhere/x.mov"}});
  EXPECT_EQ(*p.value.as_string(), "/nowhere/x-captioned.mp4");
}

TEST(FastExportGraph, PathsAndScriptName) {
  EXPECT_EQ(escape_filter_path("/plain/path"), "/plain/path");
  // Each level of ffmpeg's reading takes one backslash away.
  EXPECT_EQ(escape_filter_path("/a,b"), "/a\\,b");
  // ':' and '\'' get three backslashes so one survives for the inner option reading, while ',',
  // '[', ']' and ';' need only one; a backslash becomes four.
  EXPECT_EQ(escape_filter_path("/a:b"), "/a\\\\\\:b");
  EXPECT_EQ(escape_filter_path("/a[b]c;d"), "/a\\[b\\]c\\;d");
  EXPECT_EQ(escape_filter_path("/it's"), "/it\\\\\\'s");
  EXPECT_EQ(escape_filter_path("/back\\slash"), "/back\\\\\\\\slash");
  EXPECT_EQ(escape_filter_path("/\xff"), "/\xEF\xBF\xBD");
}
