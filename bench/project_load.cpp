// Loading and saving projects through the command host: a long transcript loaded against
// python's json.load of the same file (interleaved pairs), a style object with many keys
// (some given twice), and the peak memory of saving a 1,000,000-word project against the
// size of the file written.
//
//   ninja -C build bench_project_load && build/bin/bench_project_load
//
// QUILLET_BENCH_KEYS sets the style's key count (default 150000), QUILLET_BENCH_WORDS the
// loaded transcript's words (default 100000), QUILLET_BENCH_SAVE_WORDS the saved one's
// (default 1000000), QUILLET_BENCH_RUNS the pairs (default 5).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The test tooling, compiled in: each benchmark is one source file.
#include "../tests/host_client.cpp"
#include "stats.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int env_int(const char* name, int dflt) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : dflt;
}

// A /proc/<pid>/status figure in bytes ("VmHWM:", "VmRSS:").
double status_bytes(int pid, const char* key) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/status");
  auto at = text.find(key);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + std::strlen(key)) * 1024;
}

std::string words_text(int words) {
  std::string t;
  for (int w = 0; w < words; ++w)
    t += (w ? "," : "") + std::string("{\"text\":\"word\",\"start\":") + std::to_string(w) +
         ".0,\"end\":" + std::to_string(w) + ".5}";
  return t;
}

std::string project_text(const std::string& words, const std::string& style) {
  return "{\"version\":1,\"videoPath\":\"/v/clip.mp4\",\"words\":[" + words + "],\"style\":{" + style +
         "},\"modelId\":\"base\",\"language\":null,\"createdAt\":\"2026-12-15T10:00:00.000Z\","
         "\"updatedAt\":\"2026-12-15T10:00:00.000Z\"}";
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int keys = env_int("QUILLET_BENCH_KEYS", 150000);
  int words = env_int("QUILLET_BENCH_WORDS", 100000);
  int save_words = env_int("QUILLET_BENCH_SAVE_WORDS", 1000000);
  int runs = env_int("QUILLET_BENCH_RUNS", 5);
  TempDir t;
  std::map<std::string, std::string> env{{"HOME", t.path.string()},
                                         {"XDG_CONFIG_HOME", (t / "config").string()}};
  HostClient host(env);
  auto load = [&](const fs::path& file) {
    double t0 = now_s();
    auto r = host.call("load_project", json::Object{{"path", file.string()}});
    if (!r.ok) std::printf("load failed: %s\n", r.error().c_str());
    return now_s() - t0;
  };
  auto python_load = [&](const fs::path& file) {
    double t0 = now_s();
    std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' '" + file.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::printf("python failed\n");
    return now_s() - t0;
  };

  std::string style;
  for (int k = 0; k < keys; ++k)
    style += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
  // Every tenth key again at the end: the later value wins.
  for (int k = 0; k < keys; k += 10) style += ",\"k" + std::to_string(k) + "\":true";
  fs::path styled = t / "style.qlproj", long_one = t / "long.qlproj";
  write_file(styled, project_text("", style));
  write_file(long_one, project_text(words_text(words), "\"accentColor\":\"#ffcc00\""));

  std::vector<double> style_s, words_s, python_s, ratio;
  for (int i = 0; i < runs; ++i) {
    double h, p;
    if (i % 2 == 0) {
      h = load(long_one), p = python_load(long_one);
    } else {
      p = python_load(long_one), h = load(long_one);
    }
    words_s.push_back(h);
    python_s.push_back(p);
    ratio.push_back(h / p);
    style_s.push_back(load(styled));
  }
  std::printf("loading a %d-word project (%.1f MB): %s; python's json.load: %s\n", words,
              fs::file_size(long_one) / 1e6, bench::summary(words_s, " s").c_str(),
              bench::summary(python_s, " s").c_str());
  std::printf("loading a style of %d keys (%.1f MB): %s\n", keys, fs::file_size(styled) / 1e6,
              bench::summary(style_s, " s").c_str());

  // Saving: each run in a fresh host, whose peak resident size is read after the one call.
  std::string save_args = "{\"path\":\"" + (t / "saved.qlproj").string() + "\",\"project\":" +
                          project_text(words_text(save_words), "\"accentColor\":\"#ffcc00\"") + "}";
  std::vector<double> peak_ratio, growth_ratio, save_s;
  for (int i = 0; i < std::max(1, runs / 2); ++i) {
    HostClient saver(env);
    saver.call("default_model_id");
    double before = status_bytes(saver.pid(), "VmRSS:");
    double t0 = now_s();
    auto r = saver.call_raw("save_project", save_args);
    save_s.push_back(now_s() - t0);
    if (!r.ok) std::printf("save failed: %s\n", r.error().c_str());
    double peak = status_bytes(saver.pid(), "VmHWM:");
    double size = static_cast<double>(fs::file_size(t / "saved.qlproj"));
    peak_ratio.push_back(peak / size);
    growth_ratio.push_back((peak - before) / size);
    if (i == 0)
      std::printf(
          "saving %d words: a %.1f MB request line, a %.1f MB file, peak %.0f MiB (%.0f MiB at rest "
          "before)\n",
          save_words, save_args.size() / 1e6, size / 1e6, peak / 1048576, before / 1048576);
  }
  bench::figure("project load / python json.load, " + std::to_string(words) + " words", ratio);
  bench::figure("project load, style of " + std::to_string(keys) + " keys, seconds", style_s, 3);
  bench::figure("saving " + std::to_string(save_words) + " words: peak memory / file size", peak_ratio);
  bench::figure("saving " + std::to_string(save_words) + " words: peak growth / file size", growth_ratio);
  bench::figure("saving " + std::to_string(save_words) + " words, seconds", save_s);
  return 0;
}
