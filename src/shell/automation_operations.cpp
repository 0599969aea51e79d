// The operations only a test driving the window may call (started with --automation).

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "shell/operation_table.hpp"

namespace quillet {

namespace {

struct AnswerDialogsArgs {
  json::Array answers;
  static constexpr auto keys() { return std::tuple(arg("answers", &AnswerDialogsArgs::answers)); }
};

void answer_dialogs(const AnswerDialogsArgs& a, Reply reply) {
  for (const auto& v : a.answers) queue_dialog_answer(v);
  answer(reply, nullptr);
}

// The main loop's ticks, every 5 ms while watched: the longest time between two, which is
// how long the window went without answering.
struct Ticks {
  guint source = 0;
  std::int64_t last = 0;
  std::int64_t longest = 0;
};
Ticks ticks;

gboolean on_tick(gpointer) {
  std::int64_t now = g_get_monotonic_time();
  ticks.longest = std::max(ticks.longest, now - ticks.last);
  ticks.last = now;
  return G_SOURCE_CONTINUE;
}

void watch_main_loop(const NoArgs&, Reply reply) {
  if (ticks.source) g_source_remove(ticks.source);
  ticks = {g_timeout_add(5, on_tick, nullptr), g_get_monotonic_time(), 0};
  answer(reply, nullptr);
}

// The longest gap, in milliseconds, since the watch began; the watch ends.
void main_loop_gap(const NoArgs&, Reply reply) {
  if (ticks.source) g_source_remove(ticks.source);
  on_tick(nullptr);
  ticks.source = 0;
  answer(reply, static_cast<double>(ticks.longest) / 1000.0);
}

constexpr std::array kOperations = {
    operation<answer_dialogs>("automation.answer_dialogs", Grant::Automation),
    operation<watch_main_loop>("automation.watch_main_loop", Grant::Automation),
    operation<main_loop_gap>("automation.main_loop_gap", Grant::Automation),
};

}  // namespace

OperationTable automation_operations() { return kOperations; }

}  // namespace quillet
