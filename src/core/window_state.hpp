#pragma once

// The window's size, place and maximised state, remembered between runs in
// "window-state.json" in the configuration folder. Sizes and positions are logical units.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace quillet {

struct WindowState {
  double width = 0, height = 0;
  std::optional<double> x, y;
  bool maximized = false;
};

// Pretty-printed, two-space indent, no trailing line feed; absent or non-finite x/y as null.
std::string serialize_window_state(const WindowState&);
// An object (x and y optional) or an array of the five values; none when unusable.
std::optional<WindowState> parse_window_state(std::string_view);

// A window smaller than 200 by 200 is not worth remembering.
bool window_state_worth_saving(double logical_width, double logical_height);

struct MonitorRect {
  double x, y, width, height;
};
// Whether a saved top-left corner is usable on this monitor.
bool position_on_monitor(double x, double y, const MonitorRect&);
// The first monitor that accepts the corner.
std::optional<std::size_t> monitor_accepting(double x, double y, const std::vector<MonitorRect>&);

// The file's path; its folder is created on the way.
Result<std::filesystem::path> window_state_path();

}  // namespace quillet
