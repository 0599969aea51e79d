/*
 * Checks that the start-up leftover sweep removes only what copies that are gone left behind. Each
 * running export or preview notes its partial file in a work-<token> record under the cache's
 * exports folder and holds that record while it runs. remove_noted_leftovers deletes a noted file
 * and its record only when nothing holds the record. Gone copies are played by a host killed with
 * SIGKILL and by forked children that exit without unwinding. Fake encoders report their process
 * ids through a file, and /proc is read to check whether they are still running.
 */
#include "app/leftovers.hpp"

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
  // A pid with no stat file gives empty text and so counts as not running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state letter sits two characters after the last ')', because the command name inside the
  // parentheses can itself contain ')'.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::vector<int> pids_in(const fs::path& file) {
  std::vector<int> pids;
  std::ifstream in(file);
  // Reads whitespace-separated ids until the first non-number; a missing file gives an empty list.
  for (int pid; in >> pid;) pids.push_back(pid);
  return pids;
}

template <class F>
bool wait_for(F done, double seconds) {
  // Polls every 20 ms and returns true as soon as done() holds, or false once the deadline passes
  // without it.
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
  // Another copy's live work, whatever its process id: its record is held.
  ScopedEnv cache_home("XDG_CACHE_HOME", (t / "cache").string());
  std::string token = work_token();
  std::string mine = ".0123456789abcdef." + token + ".partial.mp4";
  write_file(cache / "previews" / mine, "in progress");
  // The note is held until the test ends, so the next host must leave `mine` and its work record
  // alone.
  LeftoverNote held(cache / "previews" / mine, token);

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
    // Three ids mean all three encoders (fast export, preview proxy, export) have started and
    // written their outputs.
    ASSERT_TRUE(wait_for([&] { return pids_in(t / "pids").size() == 3; }, 20));
    pids = pids_in(t / "pids");
    EXPECT_FALSE(folder_names(cache / "exports").empty());
    EXPECT_EQ(folder_names(t / "out").size(), 2u);  // both exports' hidden partial outputs
    ::kill(host.pid(), SIGKILL);
    host.close();
  }
  for (int pid : pids) {
    // Each encoder must end on its own within 5 s of the host's death; the kill that follows only
    // stops one that did not.
    EXPECT_TRUE(wait_for([&] { return !process_runs(pid); }, 5))
        << "encoder " << pid << " outlived the application";
    ::kill(pid, SIGKILL);
  }
  // Before any sweep, the killed host's preview partial is still there beside `mine`.
  EXPECT_EQ(folder_names(cache / "previews").size(), 2u);  // the dead one's and ours

  HostClient next(isolated_env(t.path), d.host().string());
  // By the time this call succeeds, the new host has already swept, as the checks below expect.
  ASSERT_TRUE(next.call("default_model_id").ok);
  EXPECT_EQ(folder_names(cache / "previews"), std::vector<std::string>{mine});
  EXPECT_EQ(folder_names(cache / "exports"), std::vector<std::string>{"work-" + token});
  // Both hidden partial outputs are gone and the source clip is unchanged.
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
  EXPECT_TRUE(before.unchanged());
}

TEST(Leftovers, NotedFilesGoOnlyWithTheirUnheldRecord) {
  TempDir t;
  ScopedEnv cache_home("XDG_CACHE_HOME", (t / "cache").string());
  fs::path records = t / "cache" / "com.quillet.desktop" / "exports";
  fs::path out = t / "out";
  fs::create_directories(out);
  fs::create_directories(records);
  // The record format written here is the folder path, a NUL byte, then the file name, in a file
  // named work-<token>.
  auto hand_made = [&](const std::string& token, const std::string& folder, const std::string& name) {
    write_file(records / ("work-" + token), folder + std::string(1, '\0') + name);
  };
  // Records made as the application makes them, by a copy that is gone (a child that ends
  // without unwinding, as a kill ends it) and by this one, which still holds its record.
  auto gone_record = [&](const fs::path& file, const std::string& token) {
    // The child's note is leaked and _Exit skips destructors, so the record stays on disk as a
    // killed copy would leave it, and it is unheld once the child is gone.
    pid_t pid = ::fork();
    if (pid == 0) {
      new LeftoverNote(file, token);  // never released
      std::_Exit(0);
    }
    ::waitpid(pid, nullptr, 0);
  };
  std::string dead = work_token(), live = work_token(), foreign = work_token(), user = work_token(),
              link = work_token(), linked = work_token(), damaged = work_token(), relative = work_token(),
              folder = work_token();
  struct Case {
    const char* name;
    std::string file;  // in `out`
    bool stays;
  } cases[] = {
      {"a gone copy's partial output", ".clip." + dead + ".partial.mp4", false},
      {"a live copy's partial output", ".clip." + live + ".partial.mp4", true},
      {"a file carrying another record's token", "notes." + live + ".tmp", true},
      {"the user's file a gone record names", "clip.mp4", true},
      {"a link carrying the record's token", ".clip." + link + ".partial.mp4", true},
      {"a file a linked record names", ".clip." + linked + ".partial.mp4", true},
      {"a file a record with a relative folder names", ".clip." + relative + ".partial.mp4", true},
  };
  // Each case's file exists before its record is made; only the first case's file must go.
  for (const auto& c : cases) write_file(out / c.file, "x");
  gone_record(out / cases[0].file, dead);
  LeftoverNote held(out / cases[1].file, live);
  hand_made(foreign, out.string(), cases[2].file);
  hand_made(user, out.string(), cases[3].file);
  // The case-4 file is replaced by a link to a file outside `out`. The sweep must remove neither
  // the link nor its target.
  fs::remove(out / cases[4].file);
  write_file(t / "victim", "the user's");
  fs::create_symlink(t / "victim", out / cases[4].file);
  hand_made(link, out.string(), cases[4].file);
  // A record that is a link is not followed.
  write_file(t / "elsewhere", out.string() + std::string(1, '\0') + cases[5].file);
  fs::create_symlink(t / "elsewhere", records / ("work-" + linked));
  hand_made(relative, "out", cases[6].file);
  // Neither an unreadable record nor one naming a directory may stop the sweep, and the directory
  // must survive.
  write_file(records / ("work-" + damaged), "damaged");
  fs::create_directories(out / (".clip." + folder + ".partial.mp4"));
  hand_made(folder, out.string(), ".clip." + folder + ".partial.mp4");

  remove_noted_leftovers(records);
  for (const auto& c : cases)
    EXPECT_EQ(fs::symlink_status(out / c.file).type() != fs::file_type::not_found, c.stays) << c.name;
  EXPECT_EQ(read_file(t / "victim"), "the user's");
  EXPECT_TRUE(fs::is_directory(out / (".clip." + folder + ".partial.mp4")));
  // Only the held record and the link stay in the records' folder.
  EXPECT_EQ(folder_names(records),
            (std::vector<std::string>{"work-" + std::min(live, linked), "work-" + std::max(live, linked)}));
}

TEST(Leftovers, ARecordHeldByAnotherProcessKeepsItsFile) {
  // Whatever process ids the other copy's namespace gives it, its lock is what counts.
  TempDir t;
  ScopedEnv cache_home("XDG_CACHE_HOME", (t / "cache").string());
  fs::path records = t / "cache" / "com.quillet.desktop" / "exports";
  std::string token = work_token();
  fs::path file = t / (".clip." + token + ".partial.mp4");
  write_file(file, "encoding");
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    LeftoverNote note(file, token);
    char c = 1;
    // Signals that the note exists before the parent sweeps.
    if (::write(ready[1], &c, 1) != 1) std::_Exit(2);
    (void)!::read(go[0], &c, 1);  // until the test lets go
    std::_Exit(0);                // as a kill would end it: the record stays, unlocked
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The sweep runs while the child holds the record, so the file and the record both stay.
  remove_noted_leftovers(records);
  EXPECT_TRUE(fs::exists(file)) << "a running export's file went";
  EXPECT_EQ(folder_names(records), std::vector<std::string>{"work-" + token});
  ::close(go[1]);
  ::waitpid(pid, nullptr, 0);
  remove_noted_leftovers(records);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(folder_names(records), std::vector<std::string>{});
  // go[1] was already closed above; these are the remaining ends.
  for (int fd : {ready[0], ready[1], go[0]}) ::close(fd);
}
