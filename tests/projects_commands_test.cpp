/*
 * Drives the project and recent-item commands end to end through a HostClient, a separate host
 * process whose HOME and XDG_CONFIG_HOME point into a temporary folder, so each test gets a config
 * folder of its own. Project tests save a document built by project_arg, check the exact
 * pretty-printed file text, load it back and compare, and check the exact error text for each bad
 * argument. Recent-item tests push, list and clear through the host and inspect the config folder
 * on disk, including unreadable lists, a folder that cannot be made and a user with no home
 * folder. One test calls invoke_handler in process to see the raw answer text and the thread that
 * delivers it.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/dispatcher.hpp"
#include "media_fixtures.hpp"

using namespace quillet;
using quillet::testing::HostClient;
using quillet::testing::read_file;
using quillet::testing::TempDir;
using quillet::testing::write_file;
namespace fs = std::filesystem;

namespace {

// On bad text it records a failure carrying the parser's message and returns the default value, so
// the caller's comparison also fails instead of crashing.
json::Value parse(const std::string& text) {
  json::Value v;
  json::Error err;
  EXPECT_TRUE(json::parse(text, v, err)) << err.to_string();
  return v;
}

// Environment overrides for the host process; the config folder then lives under home/config,
// which is where the tests look for the recents file.
std::map<std::string, std::string> isolated(const TempDir& home) {
  return {{"HOME", home.path.string()}, {"XDG_CONFIG_HOME", (home / "config").string()}};
}

// Built member by member in the order the interface sends them, style keys unsorted.
json::Value project_arg(bool with_language) {
  // Style keys are given unsorted so the saved file can show them sorted (accentColor, fontSizePx,
  // letterSpacingEm, wordPop) while the top-level members keep the order built here.
  json::Object style{
      {"wordPop", true}, {"accentColor", "#ffcc00"}, {"fontSizePx", 64}, {"letterSpacingEm", 0.02}};
  // Member order matters to other tests: Failures erases index 4 to drop modelId, and
  // OddStyleCrossesBothWays replaces index 3 to swap the style.
  json::Object p{{"version", 1},
                 {"videoPath", "/Movies/clip.mp4"},
                 {"words", parse(R"([{"text":"hi","start":0,"end":0.5},["there",0.5,1]])")},
                 {"style", style},
                 {"modelId", "base"}};
  // Without a language the file still gets "language": null, and on load language sits after
  // modelId.
  if (with_language) p.emplace_back("language", "en");
  p.emplace_back("createdAt", "2026-12-15T10:00:00.000Z");
  p.emplace_back("updatedAt", "2026-12-15T10:00:00.000Z");
  return p;
}

}  // namespace

TEST(ProjectCommands, SaveThenLoad) {
  TempDir home;
  HostClient host(isolated(home));
  auto target = (home / "work" / "clip.qlproj").string();
  auto r = host.call("save_project", json::Object{{"path", target}, {"project", project_arg(false)}});
  ASSERT_TRUE(r.ok) << r.error();
  // A successful save answers null.
  EXPECT_TRUE(r.value.is_null());
  std::string text = read_file(target);
  // rfind with position 0 is a starts-with test: two-space indent, with version first and then
  // videoPath.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"videoPath\": \"/Movies/clip.mp4\",\n", 0), 0u);
  EXPECT_NE(text.find("\"language\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\"style\": {\n    \"accentColor\": \"#ffcc00\",\n    \"fontSizePx\": 64,\n"
                      "    \"letterSpacingEm\": 0.02,\n    \"wordPop\": true\n  },"),
            std::string::npos);
  // The saved file has no trailing newline.
  EXPECT_NE(text.back(), '\n');

  r = host.call("load_project", json::Object{{"path", target}});
  ASSERT_TRUE(r.ok) << r.error();
  const std::string want =
      "{\"version\":1,\"videoPath\":\"/Movies/"
      "clip.mp4\",\"words\":[{\"text\":\"hi\",\"start\":0.0,\"end\":0.5},"
      "{\"text\":\"there\",\"start\":0.5,\"end\":1.0}],\"style\":{\"accentColor\":\"#ffcc00\",\"fontSizePx\":"
      "64,"
      "\"letterSpacingEm\":0.02,\"wordPop\":true},\"modelId\":\"base\",\"language\":null,"
      "\"createdAt\":\"2026-12-15T10:00:00.000Z\",\"updatedAt\":\"2026-12-15T10:00:00.000Z\"}";
  // Compared as parsed values, not text, because the text that comes through the host client is
  // reordered.
  EXPECT_EQ(r.value, parse(want));
  // The host's client sorts what it reads, so the member order is checked on the answer in
  // process, where the thread that delivers calls hands the load over and goes on at once.
  AppState state;
  // The callback fills the promise with the id of its thread, and get() blocks until the answer
  // arrives, however late.
  std::promise<std::thread::id> answered_on;
  std::string body;
  // Only the command name and its arguments are set; the other Args fields stay empty or null.
  Call call{Args{"load_project", json::Object{{"path", target}}, {}, {}, nullptr},
            [&](bool ok, std::string text) {
              EXPECT_TRUE(ok);
              body = std::move(text);
              answered_on.set_value(std::this_thread::get_id());
            }};
  // True means the command was accepted; the reply may arrive later on another thread.
  ASSERT_TRUE(invoke_handler(state, std::move(call)));
  // A different thread id shows the load is answered away from the thread that made the call.
  EXPECT_NE(answered_on.get_future().get(), std::this_thread::get_id());
  // Exact text: compact, members in saved order, numbers in float form such as 0.0 and 1.0.
  EXPECT_EQ(body, want);
}

TEST(ProjectCommands, Failures) {
  TempDir home;
  HostClient host(isolated(home));
  auto newer = home / "newer.qlproj";
  auto doc = json::to_string(project_arg(true));
  // doc is compact and starts with the version member, so everything from its first comma onward,
  // with a new version prefix, makes a document that differs only in saying version 2.
  write_file(newer, "{\"version\":2" + doc.substr(doc.find(',')));
  // The space in the name shows that the error repeats the path verbatim.
  const std::string missing = (home / "no such.qlproj").string();

  json::Value no_model = project_arg(true);
  auto& members = *no_model.as_object();
  // Index 4 is modelId in project_arg's member order.
  members.erase(members.begin() + 4);
  struct Case {
    std::string cmd;
    json::Value args;
    std::string error;
  };
  // A folder given as the path is reported as not found, like a missing file; missing keys name
  // the command and the key, while wrong types also quote the offending value and the expected
  // type.
  const Case cases[] = {
      {"load_project", json::Object{{"path", missing}}, "File not found: " + missing},
      {"load_project", json::Object{{"path", home.path.string()}}, "File not found: " + home.path.string()},
      {"load_project", json::Object{{"path", newer.string()}},
       "This project was saved by a newer version of Quillet."},
      {"load_project", json::Object{}, "command load_project missing required key path"},
      {"save_project", json::Object{{"project", project_arg(true)}},
       "command save_project missing required key path"},
      {"save_project", json::Object{{"path", "/tmp/x.qlproj"}, {"project", no_model}},
       "invalid args `project` for command `save_project`: missing field `modelId`"},
      {"save_project", json::Object{{"path", 3}, {"project", project_arg(true)}},
       "invalid args `path` for command `save_project`: invalid type: integer `3`, expected a string"},
      {"suggested_project_path", json::Object{},
       "command suggested_project_path missing required key videoPath"},
  };
  for (const auto& c : cases) {
    auto r = host.call(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.cmd;
    EXPECT_EQ(r.error(), c.error) << c.cmd;
  }
  // The save whose project lacks modelId must not create its target, so arguments are checked
  // before anything is written.
  EXPECT_FALSE(fs::exists("/tmp/x.qlproj"));
}

TEST(ProjectCommands, SuggestedPath) {
  HostClient host;
  // Only the last extension is replaced: clip.final.mp4 becomes clip.final.qlproj.
  auto r = host.call("suggested_project_path", json::Object{{"videoPath", "/Movies/clip.final.mp4"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(json::to_string(r.value), "\"/Movies/clip.final.qlproj\"");
}

TEST(RecentCommands, PushListClear) {
  TempDir home, media;
  write_file(media / "a.mp4", "x");
  auto a = (media / "a.mp4").string();
  HostClient host(isolated(home));
  // Clearing when no list exists succeeds.
  auto r = host.call("clear_recents");
  ASSERT_TRUE(r.ok) << r.error();
  r = host.call("list_recents");
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(json::to_string(r.value), "[]");
  // Listing and clearing create the app's config folder but leave no recents file behind.
  EXPECT_FALSE(fs::exists(home / "config" / "com.quillet.desktop" / "recents.json"));
  EXPECT_TRUE(fs::is_directory(home / "config" / "com.quillet.desktop"));

  ASSERT_TRUE(host.call("push_recent", json::Object{{"path", a}, {"isProject", false}, {"now", "t1"}}).ok);
  ASSERT_TRUE(
      host.call("push_recent", json::Object{{"path", "/gone/p.qlproj"}, {"isProject", true}, {"now", "t2"}})
          .ok);
  r = host.call("list_recents");
  ASSERT_TRUE(r.ok);
  // Newest first; name is the last path component, and exists is worked out at listing time: the
  // missing /gone path gives false and the written file gives true.
  EXPECT_EQ(r.value,
            parse("[{\"path\":\"/gone/"
                  "p.qlproj\",\"name\":\"p.qlproj\",\"isProject\":true,\"openedAt\":\"t2\",\"exists\":false},"
                  "{\"path\":\"" +
                  a + "\",\"name\":\"a.mp4\",\"isProject\":false,\"openedAt\":\"t1\",\"exists\":true}]"));

  r = host.call("push_recent", json::Object{{"path", a}, {"now", "t3"}});
  EXPECT_EQ(r.error(), "command push_recent missing required key isProject");
  r = host.call("push_recent", json::Object{{"path", a}, {"isProject", "no"}, {"now", "t3"}});
  // Only the prefix is checked, since the rest is the parser's wording for the bad type.
  EXPECT_EQ(r.error().rfind("invalid args `isProject` for command `push_recent`: ", 0), 0u) << r.error();

  r = host.call("clear_recents");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // Clearing deletes the file and answers null.
  EXPECT_FALSE(fs::exists(home / "config" / "com.quillet.desktop" / "recents.json"));
  EXPECT_EQ(json::to_string(host.call("list_recents").value), "[]");
}

TEST(RecentCommands, AnUnreadableListIsKeptAsideAndNamedForTheInterface) {
  TempDir home;
  HostClient host(isolated(home));
  auto dir = home / "config" / "com.quillet.desktop";
  // Nothing has been set aside yet in this host process.
  auto r = host.call("set_aside_files");
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(json::to_string(r.value), "[]");
  fs::create_directories(dir);
  // A truncated JSON text stands in for the unreadable list.
  write_file(dir / "recents.json", "[{\"path\": \"/a\", \"na");
  r = host.call("list_recents");
  ASSERT_TRUE(r.ok) << r.error();
  // An unreadable list is listed as empty, not reported as an error.
  EXPECT_EQ(json::to_string(r.value), "[]");
  ASSERT_TRUE(host.call("push_recent", json::Object{{"path", "/b"}, {"isProject", false}, {"now", "t"}}).ok);
  r = host.call("set_aside_files");
  ASSERT_TRUE(r.ok) << r.error();
  // One entry naming the file and where its contents went, a name beginning
  // recents.json.unreadable- in the same folder.
  ASSERT_EQ(r.value.as_array()->size(), 1u);
  const auto& kept = r.value.as_array()->front();
  EXPECT_EQ(*kept.get("file")->as_string(), "recents.json");
  std::string kept_as = *kept.get("keptAs")->as_string();
  EXPECT_TRUE(kept_as.starts_with((dir / "recents.json.unreadable-").string())) << kept_as;
  // The set-aside copy holds the original bytes unchanged.
  EXPECT_EQ(read_file(kept_as), "[{\"path\": \"/a\", \"na");
  // The push started a fresh list holding only its item.
  EXPECT_EQ(host.call("list_recents").value.as_array()->size(), 1u);
}

TEST(RecentCommands, ConfigFolderFailures) {
  TempDir home;
  write_file(home / "file", "x");
  // The configuration folder cannot be made under a plain file.
  HostClient host({{"HOME", home.path.string()}, {"XDG_CONFIG_HOME", (home / "file").string()}});
  for (const char* cmd : {"list_recents", "clear_recents"}) {
    auto r = host.call(cmd);
    EXPECT_FALSE(r.ok) << cmd;
    EXPECT_EQ(r.error(), "Not a directory (os error 20)") << cmd;
  }
  auto r = host.call("push_recent", json::Object{{"path", "/a"}, {"isProject", false}, {"now", "t"}});
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

TEST(RecentCommands, ClearRemovesOnlyTheFile) {
  TempDir home;
  HostClient host(isolated(home));
  auto dir = home / "config" / "com.quillet.desktop";
  ASSERT_TRUE(host.call("push_recent", json::Object{{"path", "/a"}, {"isProject", false}, {"now", "t"}}).ok);
  // A link to a kept list: the link goes, its target stays.
  fs::rename(dir / "recents.json", home / "kept.json");
  fs::create_symlink(home / "kept.json", dir / "recents.json");
  // Listing follows the link to the moved file.
  ASSERT_EQ(host.call("list_recents").value.as_array()->size(), 1u);
  ASSERT_TRUE(host.call("clear_recents").ok);
  // symlink_status looks at the link itself, so this passes only if the link was removed, not
  // merely its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "recents.json")));
  EXPECT_TRUE(fs::exists(home / "kept.json"));
  // A folder in its place cannot be removed as a file.
  fs::create_directory(dir / "recents.json");
  auto r = host.call("clear_recents");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
}

TEST(RecentCommands, NoHomeFolderAnywhere) {
  // A user with no entry in the user database, HOME empty: only root can become one.
  constexpr uid_t kStranger = 54321;
  // Skipped unless running as root, the user id has no entry in the user database, and setpriv is
  // installed.
  if (geteuid() != 0 || getpwuid(kStranger) || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root, setpriv and a free user id";
  TempDir tmp;
  auto wrapper = tmp / "host-as-stranger";
  // The wrapper drops to the stranger's user and group ids, clears supplementary groups, and execs
  // the host with the same arguments.
  write_file(wrapper, "#!/bin/sh\nexec /usr/bin/setpriv --reuid=" + std::to_string(kStranger) + " --regid=" +
                          std::to_string(kStranger) + " --clear-groups " + QUILLET_HOST_PATH + " \"$@\"\n");
  // Owner execute permission lets HostClient launch the wrapper.
  fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // The second argument replaces the program HostClient starts.
  HostClient host({{"HOME", ""}, {"XDG_CONFIG_HOME", ""}}, wrapper.string());
  const std::pair<std::string, json::Value> calls[] = {
      {"list_recents", json::Object{}},
      {"clear_recents", json::Object{}},
      {"push_recent", json::Object{{"path", "/a"}, {"isProject", false}, {"now", "t"}}},
  };
  for (const auto& [cmd, args] : calls) {
    auto r = host.call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd;
    // Each of the three commands fails with the same message when no config folder can be found.
    EXPECT_EQ(r.error(), "Could not find the app config directory: unknown path") << cmd;
  }
}

TEST(ProjectCommands, OddStyleCrossesBothWays) {
  TempDir home;
  HostClient host(isolated(home));
  // The style holds a non-ASCII key, deep nesting, empty containers, and integers and doubles at
  // the edges of what 64-bit integers and doubles hold, to check that none of them is rounded or
  // reshaped.
  json::Value style = parse(
      "{\"\xC3\xA9\":[[[[1]]]],\"big\":18446744073709551615,\"neg\":-9007199254740993,\"huge\":1e308,"
      "\"tiny\":5e-324,\"nested\":{\"z\":{\"y\":[{},[]]}}}");
  json::Value project = project_arg(true);
  (*project.as_object())[3].second = style;
  auto target = (home / "odd.qlproj").string();
  auto r = host.call("save_project", json::Object{{"path", target}, {"project", project}});
  ASSERT_TRUE(r.ok) << r.error();
  r = host.call("load_project", json::Object{{"path", target}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(*r.value.get("style"), style);
  // Keys come back sorted by byte, so the non-ASCII key sorts after the ASCII ones, and each
  // number is printed as it was given.
  EXPECT_EQ(json::to_string(*r.value.get("style")),
            "{\"big\":18446744073709551615,\"huge\":1e308,\"neg\":-9007199254740993,\"nested\":{\"z\":{\"y\":"
            "[{},[]]}},"
            "\"tiny\":5e-324,\"\xC3\xA9\":[[[[1]]]]}");
}
