/*
 * Appends the frame trace: the TraceFile opens the QUILLET_FRAME_TRACE file once, on first use,
 * and trace_frame_step writes and flushes one line per step under its mutex.
 */
#include "app/frame_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quillet {

namespace {

struct TraceFile {
  std::mutex m;
  std::FILE* f = nullptr;
  TraceFile() {
    if (const char* path = std::getenv("QUILLET_FRAME_TRACE"); path && *path) f = std::fopen(path, "ae");
  }
};

TraceFile& trace_file() {
  static TraceFile t;
  return t;
}

}  // namespace

bool frame_trace_on() { return trace_file().f != nullptr; }

void trace_frame_step(std::string_view step, std::optional<std::uint32_t> frame) {
  TraceFile& t = trace_file();
  if (!t.f || !frame) return;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // The time is taken before locking, so lines from concurrent threads may land out of time order.
  std::lock_guard lk(t.m);
  std::fprintf(t.f, "%.*s %u %lld\n", static_cast<int>(step.size()), step.data(), *frame,
               static_cast<long long>(us));
  std::fflush(t.f);
}

}  // namespace quillet
