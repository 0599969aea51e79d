#pragma once

// Shared by the media benchmarks: timing, a source clip, running a command directly.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "media_fixtures.hpp"

namespace bench {

inline double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

inline int env_int(const char* name, int dflt) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : dflt;
}

// Runs the build's ffmpeg with the common start and `args`, its output discarded; seconds taken.
inline double time_ffmpeg(const std::vector<std::string>& args) {
  double t0 = now_s();
  try {
    quillet::testing::run_ffmpeg(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return now_s() - t0;
}

}  // namespace bench
