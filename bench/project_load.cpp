// Loading crafted projects: a style object with many keys (some given twice) and a long
// transcript, read through the command host's load_project.
//
//   ninja -C build bench_project_load && build/bin/bench_project_load
//
// QUILLET_BENCH_KEYS sets the style's key count (default 150000), QUILLET_BENCH_WORDS the
// word count (default 100000).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

// The test tooling, compiled in: each benchmark is one source file.
#include "../tests/host_client.cpp"

using namespace quillet;
using namespace quillet::testing;

namespace {

double now_s() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int env_int(const char* name, int dflt) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : dflt;
}

}  // namespace

int main() {
  int keys = env_int("QUILLET_BENCH_KEYS", 150000);
  int words = env_int("QUILLET_BENCH_WORDS", 100000);
  TempDir t;
  HostClient host({{"HOME", t.path.string()}, {"XDG_CONFIG_HOME", (t / "config").string()}});
  auto load = [&](const std::string& name, const std::string& words_text, const std::string& style) {
    std::string doc = "{\"version\":1,\"videoPath\":\"/v/clip.mp4\",\"words\":[" + words_text +
                      "],\"style\":{" + style +
                      "},\"modelId\":\"base\",\"language\":null,\"createdAt\":\"2026-12-15T10:00:00.000Z\","
                      "\"updatedAt\":\"2026-12-15T10:00:00.000Z\"}";
    write_file(t / (name + ".qlproj"), doc);
    double t0 = now_s();
    auto r = host.call("load_project", json::Object{{"path", (t / (name + ".qlproj")).string()}});
    double s = now_s() - t0;
    std::printf("%-34s %8.1f KB  %7.3f s  %s\n", name.c_str(), static_cast<double>(doc.size()) / 1024, s,
                r.ok ? "loaded" : r.error().c_str());
  };
  std::string style;
  for (int k = 0; k < keys; ++k)
    style += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
  // Every tenth key again at the end: the later value wins.
  for (int k = 0; k < keys; k += 10) style += ",\"k" + std::to_string(k) + "\":true";
  std::string transcript;
  for (int w = 0; w < words; ++w)
    transcript += (w ? "," : "") + std::string("{\"text\":\"word\",\"start\":") + std::to_string(w) +
                  ".0,\"end\":" + std::to_string(w) + ".5}";
  load("style with " + std::to_string(keys) + " keys", "", style);
  load("transcript of " + std::to_string(words) + " words", transcript, "\"accentColor\":\"#ffcc00\"");
  return 0;
}
