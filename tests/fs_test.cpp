/*
 * Tests the file helpers the app saves through: `regular_file`, `read_file` and its piecewise
 * form, `write_file_atomic`, staged writes that are committed or discarded, and the sweep of
 * leftover temporary files. Each test works in its own `TempDir`. Tests that stage writes point
 * XDG_CACHE_HOME into that folder, so the notes kept under cache/com.quillet.desktop/exports while
 * a staged write lasts can be counted there. The tests cover exact bytes, system error text, decoy
 * files with temporary-looking names, a file-size limit, concurrent writers and a writer killed
 * mid-write.
 */
#include "base/fs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/leftovers.hpp"
#include "app/staged_write.hpp"
#include "host_client.hpp"
#include "media_fixtures.hpp"
#include "projects/recents.hpp"
#include "shell/window_state.hpp"

using namespace quillet;
using quillet::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary through the shared test helper, so byte-exact comparisons with
// the written text hold.
std::string contents(const fs::path& p) { return quillet::testing::read_file(p); }

// A text that takes a while to write, different for each seed.
std::string big_text(char seed, std::size_t size = 4 << 20) { return std::string(size, seed); }

}  // namespace

// `regular_file` is true for a regular file and for a link that resolves to one; folders, links to
// folders, dangling links, missing paths and paths under a file are all false.
TEST(Fs, RegularFileFollowsLinksAndNothingElseCounts) {
  TempDir t;
  quillet::testing::write_file(t / "file", "x");
  fs::create_directory(t / "folder");
  fs::create_symlink(t / "file", t / "to-file");
  fs::create_symlink(t / "folder", t / "to-folder");
  fs::create_symlink(t / "gone", t / "dangling");
  const std::pair<std::string, bool> cases[] = {
      {"file", true},      {"to-file", true},  {"folder", false},      {"to-folder", false},
      {"dangling", false}, {"missing", false}, {"file/inside", false}, {"", false},
  };
  // An empty name maps to an empty path, not to `t / ""`, which would name the temporary folder
  // itself.
  for (const auto& [name, want] : cases)
    EXPECT_EQ(regular_file(name.empty() ? fs::path() : t / name), want) << name;
}

TEST(Fs, ReadFileGivesEveryByteOrTheSystemError) {
  TempDir t;
  // About 1 MiB of 'a', then a NUL and a 0xff byte, then "end". The explicit length 2 keeps the
  // NUL, which would otherwise end the literal.
  std::string data = big_text('a', 1 << 20) + std::string("\0\xff", 2) + "end";
  quillet::testing::write_file(t / "data", data);
  quillet::testing::write_file(t / "empty", "");
  auto read = read_file(t / "data");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, data);
  ASSERT_TRUE(read_file(t / "empty"));
  EXPECT_EQ(*read_file(t / "empty"), "");

  // The callback sees each chunk's size; the sizes must add up to the whole file, and a file of 1
  // MiB plus 5 bytes must arrive in more than one chunk.
  std::size_t pieces = 0, bytes = 0;
  ASSERT_TRUE(read_file_pieces(t / "data", [&](const unsigned char*, std::size_t n) {
    ++pieces;
    bytes += n;
  }));
  EXPECT_EQ(bytes, data.size());
  EXPECT_GT(pieces, 1u);

  fs::create_directory(t / "folder");
  // Failures come back as `AppError::io` carrying the system's message followed by "(os error N)".
  const std::pair<std::string, std::string> failures[] = {
      {"missing", "No such file or directory (os error 2)"},
      {"folder", "Is a directory (os error 21)"},
      {"data/inside", "Not a directory (os error 20)"},
  };
  for (const auto& [name, text] : failures) {
    auto r = read_file(t / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), AppError::io(text)) << name;
  }
}

TEST(Fs, WriteFileAtomicReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir t;
  // Redirects the cache folder into the temporary folder so the exports notes can be listed and
  // checked for emptiness.
  quillet::testing::ScopedEnv cache("XDG_CACHE_HOME", (t / "cache").string());
  fs::create_directory(t / "out");
  auto target = t / "out" / "talk.srt";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  EXPECT_EQ(contents(target), "first");
  // Files that merely have a temporary file's name, and a link there, are the user's: none
  // is written, truncated, followed or removed.
  quillet::testing::write_file(t / "out" / "talk.srt.tmp", "the user's own");
  quillet::testing::write_file(t / "victim", "not to be touched");
  // A link with exactly the hidden temporary name: a writer that reused that fixed name would
  // follow it into `victim`.
  fs::create_symlink(t / "victim", t / "out" / ".talk.srt.tmp");
  ASSERT_TRUE(write_file_atomic(target, "second"));
  EXPECT_EQ(contents(target), "second");
  EXPECT_EQ(contents(t / "out" / "talk.srt.tmp"), "the user's own");
  EXPECT_EQ(contents(t / "victim"), "not to be touched");
  // The expected listings are in byte order, so dot names come first.
  EXPECT_EQ(quillet::testing::folder_names(t / "out"),
            (std::vector<std::string>{".talk.srt.tmp", "talk.srt", "talk.srt.tmp"}));

  // The temporary file is hidden beside the target, under a name of its own, noted while it
  // lasts, and gone with its note when the write is over.
  const auto before = quillet::testing::folder_names(t / "out");
  // Lists the names in `out` that were absent from the snapshot in `before`, which is how each
  // staged temporary file is found.
  auto added = [&] {
    std::vector<std::string> names;
    for (const auto& n : quillet::testing::folder_names(t / "out"))
      if (std::find(before.begin(), before.end(), n) == before.end()) names.push_back(n);
    return names;
  };
  auto staged = stage_file_write(target.string(), "third");
  ASSERT_TRUE(staged);
  ASSERT_EQ(added().size(), 1u);
  std::string name = added()[0];
  // ".talk.srt." is 10 characters, then 16 characters of its own, then ".tmp" is 4, so the full
  // name is 30 characters long.
  EXPECT_TRUE(name.starts_with(".talk.srt.") && name.ends_with(".tmp") && name.size() == 10 + 16 + 4) << name;
  EXPECT_EQ(contents(t / "out" / name), "third");
  EXPECT_EQ(quillet::testing::folder_names(t / "cache" / "com.quillet.desktop" / "exports").size(), 1u);
  // A second staged write to the same target gets a different name. Discarding it removes only
  // that file and leaves the first staged file in place.
  auto other = stage_file_write(target.string(), "fourth");
  ASSERT_TRUE(other);
  EXPECT_EQ(added().size(), 2u);
  other->discard();
  EXPECT_EQ(added(), std::vector<std::string>{name});
  // Commit puts the staged text in place and removes the exports note.
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(contents(target), "third");
  EXPECT_EQ(quillet::testing::folder_names(t / "cache" / "com.quillet.desktop" / "exports"),
            std::vector<std::string>{});

  // A write that cannot start reports the system's error and leaves the target alone.
  auto st = write_file_atomic(t / "no" / "file", "third");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), AppError::io("No such file or directory (os error 2)"));
  // A rename onto a folder fails the same way, keeps the folder and takes its temporary file away.
  fs::create_directory(t / "out" / "folder");
  st = write_file_atomic(t / "out" / "folder", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), AppError::io("Is a directory (os error 21)"));
  EXPECT_TRUE(fs::is_directory(t / "out" / "folder"));
  // The listing is unchanged from before, so the failed write left no temporary file behind.
  EXPECT_EQ(quillet::testing::folder_names(t / "out"),
            (std::vector<std::string>{".talk.srt.tmp", "folder", "talk.srt", "talk.srt.tmp"}));
}

// A disk that fills part-way, as a file-size limit makes it fail: the chosen file's write
// reports the system's error and leaves no file, and an older file stays whole.
TEST(Fs, ChosenFileThatCannotBeWrittenWholeLeavesNothing) {
  TempDir t;
  quillet::testing::ScopedEnv cache("XDG_CACHE_HOME", (t / "cache").string());
  fs::create_directory(t / "out");
  auto target = t / "out" / "talk.srt";
  // The current file-size limit is saved so each limited write can restore it.
  struct rlimit before {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
  // process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Lowers the soft limit to 8192 bytes only around the single call, then restores it, so the
  // test's own file reads and writes are never limited.
  auto write_limited = [&](std::string_view data) {
    struct rlimit small = before;
    small.rlim_cur = 8192;
    setrlimit(RLIMIT_FSIZE, &small);
    auto st = write_file_atomic(target, data);
    setrlimit(RLIMIT_FSIZE, &before);
    return st;
  };
  // 100000 bytes is more than 8192, so the write fails part-way, and `out` must then be empty.
  auto st = write_limited(big_text('a', 100000));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind, AppError::Kind::Io);
  EXPECT_EQ(quillet::testing::folder_names(t / "out"), std::vector<std::string>{});

  // A short subtitle text under the limit succeeds and becomes the older version that the next
  // failing write must keep.
  ASSERT_TRUE(write_limited("1\n00:00:00,000 --> 00:00:01,000\nHello\n"));
  EXPECT_FALSE(write_limited(big_text('b', 100000)));
  EXPECT_EQ(contents(target), "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
  EXPECT_EQ(quillet::testing::folder_names(t / "out"), std::vector<std::string>{"talk.srt"});
  signal(SIGXFSZ, old_handler);
}

TEST(Fs, ConcurrentWritersOfOneTargetDoNotInterleave) {
  TempDir t;
  auto target = t / "file";
  // The three texts have different sizes, so a truncated or mixed read can never equal any of
  // them.
  const std::string texts[] = {big_text('a', 300000), big_text('b', 200000), big_text('c', 100000)};
  ASSERT_TRUE(write_file_atomic(target, texts[0]));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, torn{0};
  // Reads continuously while writers replace the file. Any read that is not one whole text counts
  // as torn.
  std::thread reader([&] {
    while (!stop) {
      std::string now = contents(target);
      if (now != texts[0] && now != texts[1] && now != texts[2]) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w)
    writers.emplace_back([&, w] {
      // Writer w writes texts w, w+1, w+2 in turn (mod 3), so all three texts race throughout the
      // run.
      for (int i = 0; i < 30; ++i)
        if (!write_file_atomic(target, texts[(w + i) % 3])) ++failures;
    });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  // After all writers finish, only the target remains and no temporary file is left.
  EXPECT_EQ(quillet::testing::folder_names(t.path), std::vector<std::string>{"file"});
}

// A child writes the file over and over and is killed at varying moments; each time the
// file must hold one whole version, and the next start removes the temporary files the
// killed writes left, but not one that a live write holds.
TEST(Fs, KilledWhileWritingTheFileIsWhole) {
  TempDir t;
  quillet::testing::ScopedEnv cache("XDG_CACHE_HOME", (t / "cache").string());
  const fs::path cfg = t / "config";
  // A 20000-character name makes each recent entry large, so a write lasts long enough to be
  // interrupted.
  const std::string long_name(20000, 'n');
  // The two window states differ in every field, so a mix of the two is never equal to either.
  const WindowState wa{1280, 860, 120, 64, false}, wb{1600.5, 900, std::nullopt, std::nullopt, true};
  const std::string ta = big_text('a'), tb = big_text('b');
  struct Case {
    std::string name;
    std::function<bool(int)> write;  // the i-th write of the child
    std::function<bool()> whole;     // what the file holds now is one whole version
  };
  const Case cases[] = {
      {"plain file", [&](int i) { return bool(write_file_atomic(t / "plain", i % 2 ? ta : tb)); },
       [&] {
         std::string now = contents(t / "plain");
         return now == ta || now == tb;
       }},
      {"recent list",
       [&](int i) {
         // `i % 14` cycles through at most 14 distinct paths, so pushes keep reordering and
         // evicting entries.
         return bool(push_recent_item(cfg, "/v/" + std::to_string(i % 14) + "/" + long_name, false, "t"));
       },
       [&] { return load_recents(cfg).size() == MAX_RECENTS; }},
      {"window state",
       [&](int i) { return bool(write_window_state_file(t / "window-state.json", i % 2 ? wa : wb)); },
       [&] {
         auto now = read_window_state_file(t / "window-state.json");
         return now && (*now == wa || *now == wb);
       }},
  };
  for (const auto& c : cases) {
    // Warm-up writes in the parent make sure a whole file exists before the first kill.
    for (int i = 0; i < 2 * int(MAX_RECENTS); ++i) ASSERT_TRUE(c.write(i)) << c.name;
    for (int round = 0; round < 12; ++round) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      // The child writes forever and exits with status 3 only if a write fails.
      if (pid == 0) {
        for (int i = 0;; ++i)
          if (!c.write(i)) _exit(3);
      }
      // The delay grows by 7 ms each round, from 5 ms to 82 ms, so kills land at different points
      // of a write.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // Being killed by the signal, rather than exiting, shows that no write in the child failed.
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": the writing child failed";
      EXPECT_TRUE(c.whole()) << c.name << ", round " << round;
    }
  }
  // A staged write is kept open across the sweep. The sweep must spare its temporary file while
  // removing those left by the killed children.
  auto live = stage_file_write((t / "plain").string(), "in progress");
  ASSERT_TRUE(live);
  sweep_cache_leftovers();
  auto names = quillet::testing::folder_names(t.path);
  // Five names are expected: the live temporary file, then cache, config, plain and
  // window-state.json.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_TRUE(names[0].starts_with(".plain.") && names[0].ends_with(".tmp")) << names[0];
  EXPECT_EQ(contents(t / names[0]), "in progress");
  EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.end()),
            (std::vector<std::string>{"cache", "config", "plain", "window-state.json"}));
  EXPECT_EQ(quillet::testing::folder_names(cfg), std::vector<std::string>{"recents.json"});
  // Discarding the live write removes its file and its exports note, leaving no export notes
  // behind.
  live->discard();
  EXPECT_EQ(quillet::testing::folder_names(t.path),
            (std::vector<std::string>{"cache", "config", "plain", "window-state.json"}));
  EXPECT_EQ(quillet::testing::folder_names(t / "cache" / "com.quillet.desktop" / "exports"),
            std::vector<std::string>{});
}
