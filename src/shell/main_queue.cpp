#include "shell/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace quillet {

namespace {

// One queue drained by one idle source at a time keeps the order across threads, which
// separate idle sources would not promise.
std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;

gboolean drain_queue(gpointer) {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lk(queue_mutex);
      batch.swap(queue);
      if (batch.empty()) {
        drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
    }
    for (auto& fn : batch) fn();
  }
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lk(queue_mutex);
    queue.push_back(std::move(fn));
    if (!drain_scheduled) drain_scheduled = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, nullptr, nullptr);
}

void PageSink::send(std::uint64_t channel_id, std::string message) {
  run_on_main(
      [gen = generation_, deliver = deliver_, current = current_, channel_id, m = std::move(message)] {
        if (current() == gen) deliver(channel_id, m);
      });
}

}  // namespace quillet
