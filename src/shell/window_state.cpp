/*
 * Serialises a WindowState to pretty JSON and parses it back, writes it by whole-file replacement,
 * and reads it back, setting aside a file it cannot use. It also decides whether a closing window
 * is worth saving and whether a saved corner still lands on a monitor. The file functions only
 * wrap serialize_window_state and parse_window_state, and window_state_path names the file they
 * share.
 */
#include "shell/window_state.hpp"

#include <cmath>

#include "app/dirs.hpp"
#include "app/own_files.hpp"
#include "app/staged_write.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace quillet {

namespace {

// Below this many logical units either way the window is not saved.
constexpr double kMinSavedSide = 200;
// How much of the window's top-left region must stay on a monitor.
constexpr double kGrabMargin = 80;

// JSON numbers cannot hold NaN or infinity, so writing null keeps the output parseable, and the
// parser turns null back into an absent corner instead of failing.
json::Value corner_value(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// Reads any value first, then accepts only null (which clears out) or a number; a string, bool,
// array or object fails the whole parse with the custom error.
bool read_optional_f64(json::Reader& r, std::optional<double>& out) {
  json::Value v;
  if (!r.read_value(v)) return false;
  if (v.is_null()) {
    out.reset();
    return true;
  }
  if (const auto* n = v.as_number()) {
    out = n->as_f64();
    return true;
  }
  return r.fail_custom("invalid type: expected f64 or null");
}

}  // namespace

std::string serialize_window_state(const WindowState& s) {
  return json::to_pretty_string(json::Object{
      {"width", s.width},
      {"height", s.height},
      {"x", corner_value(s.x)},
      {"y", corner_value(s.y)},
      {"maximized", s.maximized},
  });
}

std::optional<WindowState> parse_window_state(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  WindowState s;
  json::Reader r(text);
  bool ok = r.read_struct("struct WindowState",
                          {
                              {"width", [&](json::Reader& x) { return x.read_f64(s.width); }},
                              {"height", [&](json::Reader& x) { return x.read_f64(s.height); }},
                              {"x", [&](json::Reader& x) { return read_optional_f64(x, s.x); }, true},
                              {"y", [&](json::Reader& x) { return read_optional_f64(x, s.y); }, true},
                              {"maximized", [&](json::Reader& x) { return x.read_bool(s.maximized); }},
                          });
  // r.end() rejects any text left after the value, so trailing content makes the whole file
  // unusable.
  if (!ok || !r.end()) return std::nullopt;
  return s;
}

Status write_window_state_file(const std::filesystem::path& file, const WindowState& state) {
  return write_file_atomic(file, serialize_window_state(state));
}

std::optional<WindowState> read_window_state_file(const std::filesystem::path& file) {
  auto text = read_own_file(file);
  // An outer value with no text inside returns none at once and sets nothing aside; an absent
  // outer value leaves state empty and, like text that fails to parse, goes on to
  // set_aside_unreadable.
  if (text && !*text) return std::nullopt;
  std::optional<WindowState> state;
  if (text) state = parse_window_state(**text);
  // Kept aside, so that the user can still see what it held; the next close writes afresh.
  if (!state) (void)set_aside_unreadable(file);
  return state;
}

bool window_state_worth_saving(double logical_width, double logical_height) {
  return logical_width >= kMinSavedSide && logical_height >= kMinSavedSide;
}

bool position_on_monitor(double x, double y, const MonitorRect& m) {
  // The corner may lie up to kGrabMargin left of the monitor but gets no slack above its top, and
  // must stay kGrabMargin inside the right and bottom edges. On a monitor at 0,0 sized 1920 by
  // 1080, x = -50 passes (30 >= 0) but x = 1850 fails (1850 > 1840).
  return x + kGrabMargin >= m.x && y >= m.y && x <= m.x + m.width - kGrabMargin &&
         y <= m.y + m.height - kGrabMargin;
}

std::optional<std::size_t> monitor_accepting(double x, double y, const std::vector<MonitorRect>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (position_on_monitor(x, y, monitors[i])) return i;
  return std::nullopt;
}

Result<std::filesystem::path> window_state_path() {
  auto dir = app_config_dir();
  if (!dir) {
    AppError e = std::move(dir).error();
    // An error of kind Other is replaced by one fixed message; every other kind is passed on
    // unchanged.
    if (e.kind == AppError::Kind::Other) return AppError::other("no config dir: unknown path");
    return e;
  }
  return *dir / "window-state.json";
}

}  // namespace quillet
