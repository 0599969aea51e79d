/*
 * Tests the recent-items functions directly against a temporary config folder, without the host
 * process. push_recent_item reads the list, moves or adds the pushed path at the top, caps the
 * list and writes it back; load_recents reads it and recomputes exists; recents_to_value turns
 * items into the interface form. Cases cover the file format, the cap of twelve, which texts are
 * read and which are moved aside whole, a bad file that cannot be moved, item names, and
 * concurrent pushes that must not lose entries.
 */
#include "projects/recents.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "app/own_files.hpp"
#include "host_client.hpp"

using namespace quillet;
using quillet::testing::read_file;
using quillet::testing::TempDir;
using quillet::testing::write_file;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> paths_of(const std::vector<RecentItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.path);
  return out;
}

// extra defaults to an exists member; an empty string omits it, and other text appends further
// members.
std::string item_json(const std::string& path, const std::string& extra = ",\"exists\":true") {
  return "{\"path\":\"" + path + "\",\"name\":\"n\",\"isProject\":false,\"openedAt\":\"t\"" + extra + "}";
}

// The files kept aside in `dir`, by name.
std::vector<fs::path> set_aside_in(const fs::path& dir) {
  // Looks only at the folder's own entries, not subfolders, so each case needs a fresh folder.
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("recents.json.unreadable-")) out.push_back(e.path());
  return out;
}

}  // namespace

TEST(Recents, PushMovesAnExistingPathToTheTop) {
  TempDir cfg;
  ASSERT_TRUE(push_recent_item(cfg.path, "/a/one.mp4", false, "t1"));
  ASSERT_TRUE(push_recent_item(cfg.path, "/a/two.mp4", false, "t2"));
  // "/a//one.mp4/" counts as the same path as "/a/one.mp4", so the older entry is replaced and two
  // items remain.
  ASSERT_TRUE(push_recent_item(cfg.path, "/a//one.mp4/", true, "t3"));
  auto items = load_recents(cfg.path);
  ASSERT_EQ(items.size(), 2u);
  // The new item keeps the path as pushed, trailing separator included.
  EXPECT_EQ(items[0], (RecentItem{"/a//one.mp4/", "one.mp4", true, "t3", false}));
  EXPECT_EQ(items[1].path, "/a/two.mp4");
}

TEST(Recents, FileFormAndExistsRecomputed) {
  TempDir cfg, media;
  write_file(media / "real.mp4", "x");
  auto real = (media / "real.mp4").string();
  ASSERT_TRUE(push_recent_item(cfg.path, real, false, "t1"));
  ASSERT_TRUE(push_recent_item(cfg.path, "/nowhere/clip.qlproj", true, "t2"));
  // The pushed item is written as existing without a look at the disk.
  EXPECT_EQ(read_file(cfg / "recents.json"),
            "[\n  {\n    \"path\": \"/nowhere/clip.qlproj\",\n    \"name\": \"clip.qlproj\",\n"
            "    \"isProject\": true,\n    \"openedAt\": \"t2\",\n    \"exists\": true\n  },\n"
            "  {\n    \"path\": \"" +
                real +
                "\",\n    \"name\": \"real.mp4\",\n    \"isProject\": false,\n"
                "    \"openedAt\": \"t1\",\n    \"exists\": true\n  }\n]");
  auto items = load_recents(cfg.path);
  ASSERT_EQ(items.size(), 2u);
  // Loading recomputes exists, so the missing project now shows false.
  EXPECT_EQ(
      json::to_string(recents_to_value(items)),
      "[{\"path\":\"/nowhere/clip.qlproj\",\"name\":\"clip.qlproj\",\"isProject\":true,\"openedAt\":\"t2\","
      "\"exists\":false},{\"path\":\"" +
          real +
          "\",\"name\":\"real.mp4\",\"isProject\":false,"
          "\"openedAt\":\"t1\",\"exists\":true}]");
  EXPECT_FALSE(items[0].exists);
  EXPECT_TRUE(items[1].exists);

  fs::remove(real);
  // A folder at the path counts as not existing.
  fs::create_directory(real);  // a folder is not a file
  ASSERT_TRUE(push_recent_item(cfg.path, "/x/new.mp4", false, "t3"));
  items = load_recents(cfg.path);
  ASSERT_EQ(items.size(), 3u);
  for (const auto& i : items) EXPECT_FALSE(i.exists) << i.path;
  // The push wrote back the recomputed values, so the project's stored exists is now false.
  EXPECT_NE(read_file(cfg / "recents.json")
                .find("\"path\": \"/nowhere/clip.qlproj\",\n    \"name\": \"clip.qlproj\",\n"
                      "    \"isProject\": true,\n    \"openedAt\": \"t2\",\n    \"exists\": false"),
            std::string::npos);
}

TEST(Recents, KeepsTwelveNewestFirst) {
  TempDir cfg;
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(push_recent_item(cfg.path, "/p" + std::to_string(i), false, "t"));
  // The list stays p5, then p11 to p6, then p4 to p0, which is twelve items with p0 still last.
  ASSERT_TRUE(push_recent_item(cfg.path, "/p5", false, "t"));  // already listed: nothing dropped
  auto items = load_recents(cfg.path);
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0].path, "/p5");
  EXPECT_EQ(items[11].path, "/p0");
  ASSERT_TRUE(push_recent_item(cfg.path, "/new", false, "t"));
  items = load_recents(cfg.path);
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0].path, "/new");
  // After /new the thirteen items are cut to twelve, which drops p0 and leaves p1 last.
  EXPECT_EQ(items[11].path, "/p1");  // the oldest went

  // A longer hand-written list is listed whole and cut on the next push.
  std::string text = "[";
  for (int i = 0; i < 14; ++i) text += (i ? "," : "") + item_json("/h" + std::to_string(i));
  write_file(cfg / "recents.json", text + "]");
  // Loading never cuts; only a push does.
  EXPECT_EQ(load_recents(cfg.path).size(), 14u);
  ASSERT_TRUE(push_recent_item(cfg.path, "/h13", false, "t"));
  items = load_recents(cfg.path);
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(paths_of(items)[0], "/h13");
  // h13 moves to the top, giving h13 then h0 to h12 without h13, fourteen items cut to twelve
  // ending at h10.
  EXPECT_EQ(paths_of(items)[11], "/h10");
}

TEST(Recents, ReadingRules) {
  struct Case {
    std::string name, text;
    std::size_t items;
    bool kept_aside;  // unreadable: moved aside whole, never left to be overwritten
  };
  // The four-element array form is path, name, isProject and openedAt; the five-element form adds
  // exists.
  const std::string four = "[\"/a\",\"a\",true,\"t\"]";
  // A single bad element makes the whole file unreadable, so "openedAt missing" loads zero items
  // although its first element is valid.
  const Case cases[] = {
      {"objects", "[" + item_json("/a") + "," + item_json("/b") + "]", 2, false},
      {"exists absent", "[" + item_json("/a", "") + "]", 1, false},
      {"other members", "[" + item_json("/a", ",\"x\":{\"y\":[1]}") + "]", 1, false},
      {"array of four", "[" + four + "]", 1, false},
      {"array of five", "[[\"/a\",\"a\",true,\"t\",false]]", 1, false},
      {"blanks", " \r\n\t[]\n", 0, false},
      {"byte-order mark", "\xEF\xBB\xBF[" + item_json("/a") + "]", 1, false},
      {"empty file", "", 0, false},
      {"openedAt missing", "[" + item_json("/a") + ",{\"path\":\"/b\",\"name\":\"b\",\"isProject\":false}]",
       0, true},
      {"array of three", "[[\"/a\",\"a\",true]]", 0, true},
      {"array of six", "[[\"/a\",\"a\",true,\"t\",false,1]]", 0, true},
      {"duplicate key", "[" + item_json("/a", ",\"path\":\"/b\"") + "]", 0, true},
      {"duplicate exists", "[" + item_json("/a", ",\"exists\":true,\"exists\":false") + "]", 0, true},
      {"exists not a boolean", "[" + item_json("/a", ",\"exists\":1") + "]", 0, true},
      {"element not a record", "[" + item_json("/a") + ",3]", 0, true},
      {"not an array", item_json("/a"), 0, true},
      {"text after", "[" + item_json("/a") + "] x", 0, true},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF[]", 0, true},
      {"not UTF-8", "[" + item_json("/a\xff") + "]", 0, true},
      {"truncated", "[" + item_json("/a").substr(0, 20), 0, true},
  };
  for (const auto& c : cases) {
    // A fresh folder per case, so set_aside_in sees only this case's file.
    TempDir cfg;
    write_file(cfg / "recents.json", c.text);
    EXPECT_EQ(load_recents(cfg.path).size(), c.items) << c.name;
    // What cannot be read is kept aside whole, never left to be overwritten.
    auto kept = set_aside_in(cfg.path);
    if (c.kept_aside) {
      ASSERT_EQ(kept.size(), 1u) << c.name;
      EXPECT_EQ(read_file(kept[0]), c.text) << c.name;
      // The bad file is moved aside, not copied.
      EXPECT_FALSE(fs::exists(cfg / "recents.json")) << c.name;
    } else {
      EXPECT_TRUE(kept.empty()) << c.name;
    }
  }
  // A bad file is kept aside, and the push starts a new list beside it.
  TempDir cfg;
  write_file(cfg / "recents.json", "[1");
  ASSERT_TRUE(push_recent_item(cfg.path, "/z", false, "t"));
  EXPECT_EQ(paths_of(load_recents(cfg.path)), std::vector<std::string>{"/z"});
  auto kept = set_aside_in(cfg.path);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), "[1");
  // set_aside_files takes no folder and keeps entries from earlier cases in this process, so only
  // the last entry is compared.
  auto told = set_aside_files();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), (SetAsideFile{"recents.json", kept[0].string()}));
}

TEST(Recents, ABadFileThatCannotBeSetAsideIsNotOverwritten) {
  TempDir cfg;
  write_file(cfg / "recents.json", "[1");
  // Read and execute only, so the bad file can neither be moved aside nor replaced.
  fs::permissions(cfg.path, fs::perms::owner_read | fs::perms::owner_exec);
  // Skipped when the process can write anyway, as root can.
  if (::access(cfg.path.c_str(), W_OK) == 0) GTEST_SKIP() << "running with permission to write anywhere";
  EXPECT_TRUE(load_recents(cfg.path).empty());
  // The push fails rather than write over a file it could not set aside.
  EXPECT_FALSE(push_recent_item(cfg.path, "/z", false, "t"));
  fs::permissions(cfg.path, fs::perms::owner_all);
  // Write permission is restored so the check, and the TempDir cleanup, can work.
  EXPECT_EQ(read_file(cfg / "recents.json"), "[1");
}

TEST(Recents, Names) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Movies/clip.mp4", "clip.mp4"},
      {"/", "/"},
      {"", ""},
      {"/a/b/", "b"},
      {"/a/..", "/a/.."},
      {"clip", "clip"},
  };
  // The last component, ignoring a trailing separator; the root, the empty path and a path ending
  // in .. come back whole.
  for (const auto& [path, name] : cases) EXPECT_EQ(recent_name(path), name) << path;
}

TEST(Recents, OverlappingPushesLoseNothing) {
  TempDir cfg;
  for (int round = 0; round < 20; ++round) {
    // Each round starts from no list.
    fs::remove(cfg / "recents.json");
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&, t] {
        // A start barrier: no thread pushes until all six are running, so the pushes overlap.
        ++ready;
        while (ready < 6) std::this_thread::yield();
        for (int i = 0; i < 2; ++i)
          EXPECT_TRUE(
              push_recent_item(cfg.path, "/t" + std::to_string(t) + "/" + std::to_string(i), false, "t"));
      });
    for (auto& t : threads) t.join();
    auto paths = paths_of(load_recents(cfg.path));
    std::set<std::string> distinct(paths.begin(), paths.end());
    // Six threads each push two paths, twelve in all, exactly the cap, so fewer than twelve
    // distinct paths means an interleaved read and write lost an entry.
    ASSERT_EQ(distinct.size(), 12u) << "round " << round;
  }
}
