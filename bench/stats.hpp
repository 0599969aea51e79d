#pragma once

// Figures of repeated, interleaved runs: the median with the range, since the machines these
// run on are shared and noisy.

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "2.31 (2.20 to 2.50, 5 runs)" with `unit` after each number.
inline std::string summary(const std::vector<double>& v, const char* unit = "", int decimals = 3) {
  if (v.empty()) return "no runs";
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char buf[160];
  std::snprintf(buf, sizeof buf, "%.*f%s (%.*f%s to %.*f%s, %zu runs)", decimals, median(v), unit, decimals,
                *lo, unit, decimals, *hi, unit, v.size());
  return buf;
}

inline double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// The line a script reads: "figure: <name> = <median> (<min>–<max>, <n> runs, load <1-minute load>)".
inline void figure(const std::string& name, const std::vector<double>& v, int decimals = 2) {
  if (v.empty()) {
    std::printf("figure: %s = none (0 runs, load %.1f)\n", name.c_str(), load_average());
    return;
  }
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::printf("figure: %s = %.*f (%.*f\u2013%.*f, %zu runs, load %.1f)\n", name.c_str(), decimals, median(v),
              decimals, *lo, decimals, *hi, v.size(), load_average());
  std::fflush(stdout);
}

}  // namespace bench
