// Paths the page sends that name no file the application may touch: every command that
// takes a path answers them with a clear error, and the application goes on.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host_client.hpp"
#include "media_fixtures.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

// Builds a version-1 project with no words and fixed timestamps, so the video path is the only
// field that changes between saves.
json::Object project(const std::string& video) {
  return {{"version", 1},
          {"videoPath", video},
          {"words", json::Array{}},
          {"style", nullptr},
          {"modelId", "base"},
          {"language", nullptr},
          {"createdAt", "2026-12-15T10:00:00.000Z"},
          {"updatedAt", "2026-12-15T10:00:00.000Z"}};
}

// A fast export of a one-second 64×48 clip with every overlay off; only the source and output
// paths come from the caller, so a refusal can be tied to the path under test.
json::Object fast_request(const std::string& src, const std::string& out) {
  return {
      {"sourcePath", src},     {"outputPath", out},        {"ass", "[Script Info]\n"}, {"width", 64},
      {"height", 48},          {"durationSec", 1.0},       {"copyAudio", false},       {"bitrate", 2000000},
      {"showVignette", false}, {"showProgressBar", false}, {"accentColor", "#ffffff"}};
}

// The exact export's request, sized by 30 frames instead of a duration, with the same two paths as
// its only inputs.
json::Object exact_request(const std::string& src, const std::string& out) {
  return {{"sourcePath", src}, {"outputPath", out},  {"width", 64},       {"height", 48},
          {"totalFrames", 30}, {"copyAudio", false}, {"bitrate", 2000000}};
}

}  // namespace

TEST(RequestPaths, EveryCommandThatTakesAPathRefusesOnesThatNameNoUsableFile) {
  TempDir t;
  auto clip = make_clip(t / "clip.mp4", "-c:v libx264 -c:a aac -shortest", 1.0, "64x48").string();
  const std::string good_out = (t / "out" / "o.mp4").string();
  // One component of 5000 characters under the root: it begins with "/" and holds no NUL, so the
  // refusal it meets is the operating system's limit on the length of a name.
  const std::string long_path = "/" + std::string(5000, 'a');
  // The NUL case builds its string with an explicit length of 5, since a plain literal would end
  // at the NUL and the path would arrive as the clip's own valid name.
  const struct Bad {
    std::string path, error;
  } bad_paths[] = {
      {"", "No file was given: the path is empty."},
      {"clip.mp4", "Not a full path (it must begin with \"/\"): clip.mp4"},
      {"../clip.mp4", "Not a full path (it must begin with \"/\"): ../clip.mp4"},
      {clip + std::string("\0.txt", 5), "This path holds a NUL character, which no file name can hold."},
      {long_path, "File name too long (os error 36)"},
  };
  using MakeArgs = std::function<json::Object(const std::string&)>;
  int channel = 0;
  // Each call numbers a fresh channel, so no two commands that report events share one.
  auto ch = [&] { return "__CHANNEL__:" + std::to_string(++channel); };
  // Each entry puts the bad path into one path argument and keeps every other argument valid; both
  // export commands appear twice, once with a bad source and a good output and once the other way
  // round.
  const std::pair<std::string, MakeArgs> commands[] = {
      {"probe_media",
       [](const std::string& p) {
         return json::Object{{"path", p}};
       }},
      {"prepare_preview",
       [&](const std::string& p) {
         return json::Object{{"path", p}, {"onEvent", ch()}};
       }},
      {"transcribe",
       [&](const std::string& p) {
         return json::Object{{"path", p},
                             {"modelId", "base"},
                             {"language", nullptr},
                             {"translate", false},
                             {"onEvent", ch()}};
       }},
      {"export_fast",
       [&](const std::string& p) {
         return json::Object{{"request", fast_request(p, good_out)}, {"onEvent", ch()}};
       }},
      {"export_fast",
       [&](const std::string& p) {
         return json::Object{{"request", fast_request(clip, p)}, {"onEvent", ch()}};
       }},
      {"export_start",
       [&](const std::string& p) {
         return json::Object{{"request", exact_request(p, good_out)}};
       }},
      {"export_start",
       [&](const std::string& p) {
         return json::Object{{"request", exact_request(clip, p)}};
       }},
      {"save_project",
       [&](const std::string& p) {
         return json::Object{{"path", p}, {"project", project(clip)}};
       }},
      {"load_project",
       [](const std::string& p) {
         return json::Object{{"path", p}};
       }},
      {"push_recent",
       [](const std::string& p) {
         return json::Object{{"path", p}, {"isProject", false}, {"now", "t"}};
       }},
  };
  // The host gets its tools and fonts, so a command cannot fail for want of them and a refusal
  // comes from the path.
  HostDir d;
  d.link_tool("ffmpeg");
  d.link_tool("ffprobe");
  d.fonts();
  HostClient host(isolated_env(t.path), d.host().string());
  ASSERT_TRUE(host.call("default_model_id").ok);  // the host has set up its own folders
  // A snapshot of the folders under the temporary directory; comparing it after the loop shows
  // that no refused command created one.
  const auto before = folder_names(t.path);
  for (const auto& [cmd, args] : commands) {
    for (const auto& b : bad_paths) {
      // Only the first 40 characters go into the trace, so the 5000-character path does not swamp
      // a failure message.
      SCOPED_TRACE(cmd + " with " + json::quote(b.path.substr(0, 40)));
      auto r = host.call(cmd, args(b.path));
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error(), b.error);
    }
  }
  EXPECT_EQ(folder_names(t.path), before);
  // The folder of the good output path is never made, even by the exports whose bad path was the
  // source.
  EXPECT_FALSE(fs::exists(t / "out"));

  // Proposals are only texts: they answer for any path and touch nothing.
  for (const auto& b : bad_paths) {
    EXPECT_TRUE(host.call("suggested_export_path", json::Object{{"sourcePath", b.path}}).ok);
    EXPECT_TRUE(host.call("suggested_project_path", json::Object{{"videoPath", b.path}}).ok);
  }
  // With an empty video path the proposal falls back to the bare name "project.qlproj".
  EXPECT_EQ(json::to_string(host.call("suggested_project_path", json::Object{{"videoPath", ""}}).value),
            "\"project.qlproj\"");

  // A project whose video path cannot be resolved still saves over the earlier project.
  const std::string target = (t / "p.qlproj").string();
  // This first save writes a real project, so each save in the loop below replaces an existing
  // project file.
  ASSERT_TRUE(host.call("save_project", json::Object{{"path", target}, {"project", project(clip)}}).ok);
  for (const auto& b : bad_paths) {
    auto r = host.call("save_project", json::Object{{"path", target}, {"project", project(b.path)}});
    EXPECT_TRUE(r.ok) << r.error();
  }
  // And the application is still there.
  EXPECT_TRUE(host.call("default_model_id").ok);
  // Closing returns the host's exit code, and 0 shows it kept running through every refused call.
  EXPECT_EQ(host.close(), 0);
}
