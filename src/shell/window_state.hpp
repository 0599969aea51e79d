#pragma once

// The window's size, place and maximised state between runs, as pure functions the
// desktop shell calls when a window closes and at start-up. Sizes are logical units.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillet {

struct WindowState {
  double width = 0, height = 0;  // inner size
  std::optional<double> x, y;    // outer top-left corner
  bool maximized = false;
  bool operator==(const WindowState&) const = default;
};

// The file form: pretty, members in field order, null for an absent or non-finite corner,
// no trailing line feed.
std::string serialize_window_state(const WindowState& state);
// An object (other members skipped, "x"/"y" optional) or an array of the five values;
// none when the text is unusable in any way (not UTF-8 included).
std::optional<WindowState> parse_window_state(std::string_view text);

// The file replaced whole, so a crash mid-write leaves the previous state.
Status write_window_state_file(const std::filesystem::path& file, const WindowState& state);
// None when the file is missing, unreadable or unusable; a file that is there but cannot
// be used is set aside.
std::optional<WindowState> read_window_state_file(const std::filesystem::path& file);

// A window smaller than 200 units either way is not worth remembering.
bool window_state_worth_saving(double logical_width, double logical_height);

struct MonitorRect {
  double x, y, width, height;  // logical units
};
// Whether a saved corner keeps enough of the window on this monitor to be grabbed.
bool position_on_monitor(double x, double y, const MonitorRect& monitor);
// Index of the first monitor that accepts the corner, or none.
std::optional<std::size_t> monitor_accepting(double x, double y, const std::vector<MonitorRect>& monitors);

// "window-state.json" in the configuration folder, which is created on the way.
Result<std::filesystem::path> window_state_path();

}  // namespace quillet
