/*
 * Turns the remembered window geometry into JSON text and back. It also judges whether a window's
 * size is worth saving and whether a saved corner lands on a monitor.
 */
#include "core/window_state.hpp"

#include <cmath>

#include "core/dirs.hpp"
#include "core/json.hpp"

namespace quillet {

std::string serialize_window_state(const WindowState& s) {
  // NaN or infinite coordinates are written as null, which the parser reads back as an empty
  // optional.
  auto coord = [](const std::optional<double>& v) { return v && std::isfinite(*v) ? json::Value(*v) : json::Value(); };
  json::Object o{{"width", s.width}, {"height", s.height}, {"x", coord(s.x)}, {"y", coord(s.y)}, {"maximized", s.maximized}};
  return json::to_pretty_string(json::Value(std::move(o)));
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  WindowState s;
  auto optional_f64 = [](std::optional<double>& out) {
    return [&out](json::Reader& r) {
      json::Value v;
      if (!r.read_value(v)) return false;
      // A null clears the optional instead of failing the read.
      if (v.is_null()) return out.reset(), true;
      if (!v.as_number()) return r.fail_custom("invalid type, expected f64");
      out = v.as_number()->as_f64();
      return true;
    };
  };
  json::Reader r(text);
  bool ok = r.read_struct("struct WindowState",
                          {
                              {"width", [&](json::Reader& x) { return x.read_f64(s.width); }},
                              {"height", [&](json::Reader& x) { return x.read_f64(s.height); }},
                              {"x", optional_f64(s.x), true},
                              {"y", optional_f64(s.y), true},
                              {"maximized", [&](json::Reader& x) { return x.read_bool(s.maximized); }},
                          });
  // Any failed member, or anything left after the struct, makes the whole state unusable.
  if (!ok || !r.end()) return std::nullopt;
  return s;
}

// Both sides must reach 200, so 199 by 500 is not saved.
bool window_state_worth_saving(double w, double h) { return w >= 200 && h >= 200; }

bool position_on_monitor(double x, double y, const MonitorRect& m) {
  // For a monitor at 0,0 sized 1920 by 1080, x may run from -80 to 1840 and y from 0 to 1000. Up
  // to 80 units may hang off the left, none may sit above the top, and at least 80 must stay
  // inside to the right and below.
  return x + 80 >= m.x && y >= m.y && x <= m.x + m.width - 80 && y <= m.y + m.height - 80;
}

std::optional<std::size_t> monitor_accepting(double x, double y, const std::vector<MonitorRect>& monitors) {
  // Monitors are tried in the given order, and the first match wins even when later ones also
  // accept.
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (position_on_monitor(x, y, monitors[i])) return i;
  return std::nullopt;
}

Result<std::filesystem::path> window_state_path() {
  auto dir = app_config_dir();
  if (!dir) return std::move(dir).error();
  return *dir / "window-state.json";
}

}  // namespace quillet
