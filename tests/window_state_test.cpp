#include <gtest/gtest.h>

#include "core/window_state.hpp"

using namespace quillet;

TEST(WindowState, SerializesPrettyInFieldOrder) {
  WindowState s{1280, 860, 120, 64, false};
  EXPECT_EQ(serialize_window_state(s),
            "{\n  \"width\": 1280.0,\n  \"height\": 860.0,\n  \"x\": 120.0,\n  \"y\": 64.0,\n  \"maximized\": false\n}");
  WindowState none{1024.5, 700, std::nullopt, 1.0 / 0.0, true};
  EXPECT_EQ(serialize_window_state(none),
            "{\n  \"width\": 1024.5,\n  \"height\": 700.0,\n  \"x\": null,\n  \"y\": null,\n  \"maximized\": true\n}");
}

TEST(WindowState, ParsesObjectsAndArraysAndRefusesTheRest) {
  auto a = parse_window_state("[1024, 700, null, null, true]");
  ASSERT_TRUE(a);
  EXPECT_EQ(std::pair(a->width, a->height), std::pair(1024.0, 700.0));
  EXPECT_FALSE(a->x || a->y);
  EXPECT_TRUE(a->maximized);
  auto o = parse_window_state(R"({"maximized": false, "y": 5, "extra": 1, "width": 900, "height": 800})");
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->x);
  EXPECT_EQ(o->y, 5.0);
  for (const char* bad : {R"({"width": 1, "height": 2})", R"({"width": "1", "height": 2, "maximized": true})",
                          R"({"width": 1, "width": 1, "height": 2, "maximized": true})", "[1, 2, null, null]",
                          "[1, 2, null, null, true] x", R"({"width": 1, "height": 2, "x": "a", "maximized": true})", ""})
    EXPECT_FALSE(parse_window_state(bad)) << bad;
}

TEST(WindowState, SizeAndMonitorRules) {
  EXPECT_FALSE(window_state_worth_saving(199.5, 900));
  EXPECT_TRUE(window_state_worth_saving(200, 200));
  MonitorRect main{0, 0, 1920, 1080};
  struct Case {
    double x, y;
    bool ok;
  } cases[] = {{-50, 0, true},   {-80, 10, true},  {-81, 10, false}, {0, -1, false},
               {1840, 0, true},  {1841, 0, false}, {0, 1000, true},  {0, 1001, false}};
  for (const auto& c : cases) EXPECT_EQ(position_on_monitor(c.x, c.y, main), c.ok) << c.x << "," << c.y;
  std::vector<MonitorRect> two{main, {1920, -200, 1280, 1024}};
  EXPECT_EQ(monitor_accepting(2000, -100, two), 1u);
  EXPECT_FALSE(monitor_accepting(100, -300, two));
  EXPECT_FALSE(monitor_accepting(0, 0, {}));
}
