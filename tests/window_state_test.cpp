/*
 * Tests how window state is saved and restored: serialising to indented JSON, parsing it back, and
 * reading it from a file, where an unusable file is renamed aside and reported. Parsing accepts a
 * keyed object or a five-element array. Further tests cover the minimum size worth saving, which
 * monitor will hold a saved corner, and where the file lives under the config folder.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/own_files.hpp"
#include "host_client.hpp"

using namespace quillet;
namespace fs = std::filesystem;
using quillet::testing::read_file;
using quillet::testing::TempDir;
using quillet::testing::write_file;

TEST(WindowState, WritesPrettyWithNullCorner) {
  // Whole numbers still serialise with a trailing ".0", and the keys come out in a fixed order
  // with two-space indent.
  WindowState s{1280, 860, 120, 64, false};
  EXPECT_EQ(serialize_window_state(s),
            "{\n  \"width\": 1280.0,\n  \"height\": 860.0,\n  \"x\": 120.0,\n  \"y\": 64.0,\n"
            "  \"maximized\": false\n}");
  // Both a missing x and a NaN y serialise as null, so a half-known corner is written as no corner
  // at all.
  WindowState no_corner{1024.5, 700, std::nullopt, std::numeric_limits<double>::quiet_NaN(), true};
  EXPECT_EQ(serialize_window_state(no_corner),
            "{\n  \"width\": 1024.5,\n  \"height\": 700.0,\n  \"x\": null,\n  \"y\": null,\n"
            "  \"maximized\": true\n}");
}

TEST(WindowState, ReadsItsOwnFileBack) {
  // A negative fractional x, as on a monitor to the left of the main one, has to survive the round
  // trip exactly.
  WindowState s{1280, 860, -1920.25, 0, true};
  auto back = parse_window_state(serialize_window_state(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST(WindowState, AcceptedAndRefusedFiles) {
  struct Case {
    const char* text;
    std::optional<WindowState> want;
  };
  // Object keys may come in any order, x and y may be absent or null, and unknown keys are
  // skipped. The array form must have exactly five elements. Refused inputs include a missing
  // "maximized", strings or 0 where numbers or booleans belong, a duplicate key, trailing text, a
  // byte order mark, invalid UTF-8, and a bare null.
  const Case cases[] = {
      {R"({"maximized":false,"height":600,"width":800,"x":10,"y":20})", WindowState{800, 600, 10, 20, false}},
      {R"({"width":800,"height":600,"maximized":true})",
       WindowState{800, 600, std::nullopt, std::nullopt, true}},
      {R"({"width":800,"height":600,"x":null,"y":5,"maximized":false,"other":[1,{}]})",
       WindowState{800, 600, std::nullopt, 5, false}},
      {"[1024, 700, null, null, true]", WindowState{1024, 700, std::nullopt, std::nullopt, true}},
      {" \r\n\t[1, 2, 3, 4, false] \n", WindowState{1, 2, 3, 4, false}},
      // refused
      {R"({"width":800,"height":600})", std::nullopt},
      {R"({"width":"800","height":600,"maximized":false})", std::nullopt},
      {R"({"width":800,"height":600,"maximized":0})", std::nullopt},
      {R"({"width":800,"height":600,"x":"10","maximized":false})", std::nullopt},
      {R"({"width":800,"width":800,"height":600,"maximized":false})", std::nullopt},
      {"[1024, 700, null, true]", std::nullopt},
      {"[1024, 700, null, null, true, 1]", std::nullopt},
      {R"({"width":800,"height":600,"maximized":false} x)", std::nullopt},
      {"\xEF\xBB\xBF{\"width\":800,\"height\":600,\"maximized\":false}", std::nullopt},
      {"", std::nullopt},
      {"{\"width\":800,\"height\":600,\"maximized\":false,\"note\":\"\xff\"}", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_window_state(c.text);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(WindowState, TheFileIsReadPastAByteOrderMarkAndKeptAsideWhenUnusable) {
  TempDir tmp;
  fs::path file = tmp / "window-state.json";
  EXPECT_FALSE(read_window_state_file(file));
  // The file reader skips a leading byte order mark, although parse_window_state refuses one in
  // the text itself.
  write_file(file, "\xEF\xBB\xBF[1024, 700, null, null, true]");
  EXPECT_EQ(read_window_state_file(file), (WindowState{1024, 700, std::nullopt, std::nullopt, true}));
  // A cut-off write must not be lost: it is moved beside the original with an ".unreadable-"
  // suffix and reported through set_aside_files.
  const std::string cut = R"({"width":800,"height":6)";
  write_file(file, cut);
  EXPECT_FALSE(read_window_state_file(file));
  EXPECT_FALSE(fs::exists(file));
  auto told = set_aside_files();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().file, "window-state.json");
  EXPECT_EQ(read_file(told.back().kept_as), cut);
  EXPECT_TRUE(told.back().kept_as.starts_with((tmp / "window-state.json.unreadable-").string()));
}

TEST(WindowState, SavedOnlyFromTwoHundredUnits) {
  // Both sides must be at least 200; NaN fails the comparison and is never saved.
  EXPECT_FALSE(window_state_worth_saving(199.5, 900));
  EXPECT_FALSE(window_state_worth_saving(900, 199.99));
  EXPECT_TRUE(window_state_worth_saving(200, 200));
  EXPECT_FALSE(window_state_worth_saving(std::nan(""), 900));
}

TEST(WindowState, MonitorAcceptsCornerWithinMargins) {
  const MonitorRect main{0, 0, 1920, 1080};
  struct Case {
    double x, y;
    bool ok;
  };
  // On a 1920x1080 monitor the corner may sit up to 80 left of the edge, and x up to 1920-80=1840
  // or y up to 1080-80=1000, so at least 80 stays visible. The top edge allows no negative y.
  const Case cases[] = {
      {-80, 0, true},   {-80.5, 0, false}, {1840, 0, true},    {1840.5, 0, false},
      {0, -0.5, false}, {0, 1000, true},   {0, 1000.5, false}, {-50, 100, true},
  };
  for (const auto& c : cases) EXPECT_EQ(position_on_monitor(c.x, c.y, main), c.ok) << c.x << "," << c.y;

  const std::vector<MonitorRect> two = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
  EXPECT_EQ(monitor_accepting(100, 100, two), std::optional<std::size_t>(0));
  // The second monitor starts at y=-200, so y=-100 falls inside it, not the first.
  EXPECT_EQ(monitor_accepting(2000, -100, two), std::optional<std::size_t>(1));
  // Above the top of every monitor: no monitor keeps it, the shell centres the window.
  EXPECT_EQ(monitor_accepting(100, -300, two), std::nullopt);
  EXPECT_EQ(monitor_accepting(100, 100, {}), std::nullopt);
}

TEST(WindowState, PathIsInTheConfigFolder) {
  quillet::testing::TempDir tmp;
  const char* old_home = std::getenv("HOME");
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // The values are copied because setenv may invalidate the pointers getenv returned.
  std::string saved_home = old_home ? old_home : "", saved_xdg = old_xdg ? old_xdg : "";
  setenv("HOME", tmp.path.c_str(), 1);
  // With XDG_CONFIG_HOME unset, the path falls back to HOME/.config.
  unsetenv("XDG_CONFIG_HOME");
  auto p = window_state_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, tmp.path / ".config" / "com.quillet.desktop" / "window-state.json");
  // window_state_path creates the folder as well as naming it.
  EXPECT_TRUE(std::filesystem::is_directory(p->parent_path()));
  if (old_home)
    setenv("HOME", saved_home.c_str(), 1);
  else
    unsetenv("HOME");
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}
