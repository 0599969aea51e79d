#include "app/staged_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "media_fixtures.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

// Each kind of temporary file, with what may already stand under its name: a file under a
// name of the process's own is a gone namesake's and is written over, never through a link;
// a resumable file is carried on and outlives an object that goes uncommitted.
TEST(StagedWrite, EachKindOfTemporaryFileStartsAndEndsAsStated) {
  TempDir t;
  ScopedEnv cache_home("XDG_CACHE_HOME", (t / "cache").string());
  const fs::path target = t / "out" / "clip.mp4", records = t / "cache" / "com.quillet.desktop" / "exports";
  const fs::path own = t / "out" / ("partial-" + std::to_string(::getpid()) + "-clip.mp4");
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
      {"own name", {.temp = own}, Before::Nothing, true, false},
      {"own name over a file", {.temp = own}, Before::File, true, false},
      {"own name over a link", {.temp = own}, Before::Link, true, false},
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
