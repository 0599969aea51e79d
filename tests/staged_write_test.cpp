#include "app/staged_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/fs.hpp"
#include "media_fixtures.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

// Each kind of temporary file, with what may already stand under its name: a resumable file
// is carried on and outlives an object that goes uncommitted.
TEST(StagedWrite, EachKindOfTemporaryFileStartsAndEndsAsStated) {
  TempDir t;
  ScopedEnv cache_home("XDG_CACHE_HOME", (t / "cache").string());
  const fs::path target = t / "out" / "clip.mp4", records = t / "cache" / "com.quillet.desktop" / "exports";
  const fs::path resume = t / "out" / "clip.mp4.partial";
  write_file(t / "victim", "the user's");
  enum class Before { Nothing, File, Link };
  struct Case {
    const char* name;
    StageOptions how;
    Before before;
    bool created, kept;  // by the staging; after the object goes uncommitted
  } cases[] = {
      {"beside the target", {.head = "clip", .tail = ".partial.mp4"}, Before::Nothing, true, false},
      {"resumable", {.temp = resume, .resumable = true}, Before::Nothing, true, true},
      {"resumable over a file", {.temp = resume, .resumable = true}, Before::File, false, true},
  };
  for (const auto& c : cases) {
    for (bool commit : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (commit ? ", committed" : ", dropped"));
      fs::remove_all(t / "out");
      fs::create_directories(t / "out");
      if (c.before == Before::File) write_file(c.how.temp, "old bytes");
      if (c.before == Before::Link) fs::create_symlink(t / "victim", c.how.temp);
      std::string temp;
      {
        auto staged = stage_write(target.string(), c.how);
        ASSERT_TRUE(staged) << staged.error().text;
        temp = staged->path();
        EXPECT_EQ(staged->created(), c.created);
        EXPECT_EQ(fs::file_size(temp), c.created ? 0u : 9u);
        EXPECT_EQ(folder_names(records).size(), c.how.temp.empty() ? 1u : 0u);
        ASSERT_TRUE(write_all(staged->fd(), "new"));
        if (commit) {
          ASSERT_TRUE(staged->commit());
        }
      }
      EXPECT_EQ(quillet::testing::read_file(t / "victim"), "the user's");
      EXPECT_EQ(folder_names(records), std::vector<std::string>{});
      if (commit) {
        EXPECT_EQ(quillet::testing::read_file(target), c.created ? "new" : "new bytes");
        EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{"clip.mp4"});
      } else {
        EXPECT_EQ(fs::exists(temp), c.kept);
        EXPECT_EQ(folder_names(t / "out").size(), c.kept ? 1u : 0u);
      }
    }
  }
  // A resumable file has one writer at a time.
  auto first = stage_write(target.string(), {.temp = resume, .resumable = true});
  ASSERT_TRUE(first);
  auto second = stage_write(target.string(), {.temp = resume, .resumable = true});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), error_from_errno(EWOULDBLOCK));
}

// A file to resume that is not ours alone is refused and left as it is: a link to the user's
// file, a second name of it (which the download would append to), a folder or a pipe.
TEST(StagedWrite, AResumableFileMustBeARegularFileWithOneName) {
  TempDir t;
  ScopedEnv cache_home("XDG_CACHE_HOME", (t / "cache").string());
  const fs::path target = t / "clip.bin", resume = t / "clip.bin.partial", victim = t / "victim";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a symbolic link", [&] { fs::create_symlink(victim, resume); }},
      {"a hard link", [&] { fs::create_hard_link(victim, resume); }},
      {"a folder", [&] { fs::create_directory(resume); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(resume.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(resume);
    write_file(victim, "the user's");
    c.make();
    auto staged = stage_write(target.string(), {.temp = resume, .resumable = true});
    EXPECT_FALSE(staged);
    EXPECT_EQ(quillet::testing::read_file(victim), "the user's");
    EXPECT_FALSE(fs::exists(target));
  }
}

// Without its record nothing would remove a file left beside its target by a crash: with the
// cache folder unusable (here a file stands where its records go) no such file is made.
TEST(StagedWrite, NoFileBesideItsTargetWithoutItsRecord) {
  TempDir t;
  ScopedEnv cache_home("XDG_CACHE_HOME", (t / "cache").string());
  fs::create_directories(t / "cache" / "com.quillet.desktop");
  write_file(t / "cache" / "com.quillet.desktop" / "exports", "in the way");
  fs::create_directories(t / "out");
  auto staged = stage_write((t / "out" / "clip.mp4").string(), {.head = "clip", .tail = ".partial.mp4"});
  ASSERT_FALSE(staged);
  EXPECT_TRUE(staged.error().text.starts_with("Cannot start writing " + (t / "out" / "clip.mp4").string() +
                                              ": its work file could not be recorded in the cache folder"))
      << staged.error().text;
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
  EXPECT_FALSE(write_file_atomic(t / "out" / "notes.txt", "x"));
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{});
}
