#pragma once

// Shared by the media benchmarks: timing, a source clip, running a command directly.

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  std::string cmd = quillet::testing::shell_quote((quillet::testing::bin_dir() / "ffmpeg").string()) +
                    " -hide_banner -nostdin -loglevel error";
  for (const auto& a : args) cmd += " " + quillet::testing::shell_quote(a);
  cmd += " > /dev/null";
  double t0 = now_s();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
  return now_s() - t0;
}

}  // namespace bench
