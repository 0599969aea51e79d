#include "core/leftovers.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "media_fixtures.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

// Running and not a zombie waiting to be reaped.
bool process_runs(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::vector<int> pids_in(const fs::path& file) {
  std::vector<int> pids;
  std::ifstream in(file);
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

// A process id that is not running: a child that has been reaped.
std::string dead_pid() {
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  return std::to_string(gone);
}

template <class F>
bool wait_for(F done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

TEST(Leftovers, EncodersDieWithTheApplicationAndTheNextStartSweepsTheirFiles) {
  TempDir t;
  HostDir d;
  d.link_tool("ffprobe");
  d.fonts();
  // Writes its output, notes its process id and then works on "for ever".
  d.fake_tool("ffmpeg", "for last; do :; done; echo part > \"${last#file:}\"; echo $$ >> " +
                            shell_quote((t / "pids").string()) + "; exec sleep 60");
  auto mp4 = make_clip(t / "src.mp4", "-c:v libx264 -c:a aac -shortest");
  auto mkv = make_clip(t / "src.mkv", "-c:v libx264 -c:a aac -shortest");  // needs a proxy
  SourceBytes before(mp4);
  fs::path cache = t / "cache" / "com.quillet.desktop";
  fs::create_directories(cache / "previews");
  // A live process's work files are its own.
  std::string mine = "partial-" + std::to_string(::getpid()) + "-0123456789abcdef.mp4";
  write_file(cache / "previews" / mine, "in progress");

  std::vector<int> pids;
  {
    HostClient host(isolated_env(t.path), d.host().string());
    host.send("export_fast",
              json::Object{{"request", json::Object{{"sourcePath", mp4.string()},
                                                    {"outputPath", (t / "out" / "o.mp4").string()},
                                                    {"ass", "[Script Info]\n"},
                                                    {"width", 160},
                                                    {"height", 120},
                                                    {"durationSec", 1.0},
                                                    {"copyAudio", false},
                                                    {"bitrate", 2000000},
                                                    {"showVignette", false},
                                                    {"showProgressBar", false},
                                                    {"accentColor", "#ffffff"}}},
                           {"onEvent", "__CHANNEL__:1"}});
    host.send("prepare_preview", json::Object{{"path", mkv.string()}, {"onEvent", "__CHANNEL__:2"}});
    host.send("export_start",
              json::Object{{"request", json::Object{{"sourcePath", mp4.string()},
                                                    {"outputPath", (t / "out" / "e.mp4").string()},
                                                    {"width", 64},
                                                    {"height", 48},
                                                    {"totalFrames", 30},
                                                    {"copyAudio", false},
                                                    {"bitrate", 2000000}}}});
    ASSERT_TRUE(wait_for([&] { return pids_in(t / "pids").size() == 3; }, 20));
    pids = pids_in(t / "pids");
    EXPECT_FALSE(folder_names(cache / "exports").empty());
    EXPECT_EQ(folder_names(t / "out").size(), 2u);  // both exports' hidden partial outputs
    ::kill(host.pid(), SIGKILL);
    host.close();
  }
  for (int pid : pids) {
    EXPECT_TRUE(wait_for([&] { return !process_runs(pid); }, 5))
        << "encoder " << pid << " outlived the application";
    ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(folder_names(cache / "previews").size(), 2u);  // the dead one's and ours

  HostClient next(isolated_env(t.path), d.host().string());
  ASSERT_TRUE(next.call("default_model_id").ok);
  EXPECT_EQ(folder_names(cache / "previews"), std::vector<std::string>{mine});
  EXPECT_EQ(folder_names(cache / "exports"), std::vector<std::string>{});
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
  EXPECT_TRUE(before.unchanged());
}

TEST(Leftovers, OnlyNamesOfDeadProcessesGo) {
  TempDir t;
  std::string dead = dead_pid(), live = std::to_string(::getpid());
  for (const std::string& name :
       std::vector<std::string>{"partial-" + dead + "-a.mp4", "partial-" + live + "-b.mp4", "partial-x-c.mp4",
                                "partial-" + dead, "other-" + dead + "-d.mp4", "partial-" + dead + "-e.mp4"})
    write_file(t / name, "x");
  fs::create_directories(t / ("partial-" + dead + "-folder"));
  remove_leftovers(t.path, "partial-");
  std::vector<std::string> kept{"other-" + dead + "-d.mp4", "partial-" + dead, "partial-" + dead + "-folder",
                                "partial-" + live + "-b.mp4", "partial-x-c.mp4"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folder_names(t.path), kept);
  EXPECT_EQ(leftover_prefix("script-"), "script-" + live + "-");
}

TEST(Leftovers, NotedFilesGoOnlyWithTheirDeadProcess) {
  TempDir t;
  std::string dead = dead_pid(), live = std::to_string(::getpid());
  fs::create_directories(t / "notes");
  struct Case {
    std::string note, file;  // the file is noted by its absolute path unless it is relative
    bool relative, file_stays, note_stays;
  } cases[] = {
      {"output-" + dead + "-0", ".clip." + dead + "-0.partial.mp4", false, false, false},
      {"output-" + dead + "-1", "clip.mp4", false, true, false},
      {"output-" + dead + "-2", ".clip." + dead + "-1.partial.mp4", true, true, false},
      {"output-" + live + "-0", ".clip." + live + "-0.partial.mp4", false, true, true},
  };
  for (const auto& c : cases) {
    write_file(t / c.file, "x");
    write_file(t / "notes" / c.note, c.relative ? c.file : (t / c.file).string());
  }
  remove_noted_leftovers(t / "notes");
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(t / c.file), c.file_stays) << c.file;
    EXPECT_EQ(fs::exists(t / "notes" / c.note), c.note_stays) << c.note;
  }
}
