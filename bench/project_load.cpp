// Loading and saving projects through the command host.
// - Loading: whole processes on both sides, in interleaved pairs. The command host is started
//   with one load_project request on its input and its reply discarded (its output goes to
//   /dev/null), and ends at the end of its input; its peer is the system's python
//   (/usr/bin/python3, by full path) running json.load on the same file, its result
//   discarded. Each side's time runs from its start to its end, and its peak memory is the
//   kernel's count of its largest resident size (wait4).
// - A style object with many keys (some given twice), loaded the same way, no peer.
// - Saving a long project in a fresh host: its peak resident size against the file written,
//   which the host pretty-prints, and against the same project written compact.
//
//   ninja -C build bench_project_load && build/bin/bench_project_load
//
// QUILLET_BENCH_LOAD_WORDS sets the loaded transcripts' words (default 10000,100000,1000000),
// QUILLET_BENCH_KEYS the style's key count (default 150000), QUILLET_BENCH_SAVE_WORDS the
// saved one's words (default 1000000), QUILLET_BENCH_RUNS the pairs (default 5).

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

// The test tooling, compiled in: each benchmark is one source file.
#include "../tests/host_client.cpp"
#include "bench_common.hpp"
#include "stats.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

std::vector<int> env_list(const char* name, const char* dflt) {
  const char* v = std::getenv(name);
  std::stringstream ss(v && *v ? v : dflt);
  std::vector<int> out;
  for (std::string part; std::getline(ss, part, ',');)
    if (std::atoi(part.c_str()) > 0) out.push_back(std::atoi(part.c_str()));
  return out;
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

struct ProcessRun {
  double seconds = 0;
  double peak_bytes = 0;  // the largest resident size, as wait4 reports it
  int status = -1;
};

// Runs `argv` to its end with `input` as its standard input and its output to `output`
// (/dev/null to discard it); `env` is added to this process's environment.
ProcessRun run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       const fs::path& input, const fs::path& output) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    if (!env.count(s.substr(0, s.find('=')))) env_strings.push_back(s);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProcessRun r;
  pid_t pid = -1;
  double t0 = bench::now_s();
  if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  r.seconds = bench::now_s() - t0;
  r.peak_bytes = static_cast<double>(ru.ru_maxrss) * 1024;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<int> load_words = env_list("QUILLET_BENCH_LOAD_WORDS", "10000,100000,1000000");
  int keys = bench::env_int("QUILLET_BENCH_KEYS", 150000);
  int save_words = bench::env_int("QUILLET_BENCH_SAVE_WORDS", 1000000);
  int runs = bench::env_int("QUILLET_BENCH_RUNS", 5);
  std::printf(
      "loading: whole processes, interleaved pairs: the command host given one load_project line, its "
      "reply discarded, against %s running json.load on the same file, its result discarded; peak memory "
      "from wait4\n",
      kPython);
  std::printf(
      "saving: a fresh command host's peak resident size against the file it wrote (pretty-printed) "
      "and the same project compact\n");
  TempDir t;
  std::map<std::string, std::string> env{{"HOME", t.path.string()},
                                         {"XDG_CONFIG_HOME", (t / "config").string()}};
  const fs::path discard = "/dev/null";
  // One request on the host's input: it answers, sees the end of its input and exits.
  auto host_load = [&](const fs::path& file, const fs::path& output) {
    fs::path request = fs::path(file).replace_extension(".request");
    if (!fs::exists(request))
      write_file(request,
                 json::to_string(json::Value(json::Object{
                     {"id", 1}, {"cmd", "load_project"}, {"args", json::Object{{"path", file.string()}}}})) +
                     "\n");
    return run_process({QUILLET_HOST_PATH}, env, request, output);
  };
  auto python_load = [&](const fs::path& file) {
    return run_process({kPython, "-c", "import json,sys; json.load(open(sys.argv[1]))", file.string()}, env,
                       discard, discard);
  };
  // Each side once with its answer kept, to see that both did the work.
  auto check = [&](const fs::path& file) {
    fs::path reply = t / "reply.txt";
    ProcessRun h = host_load(file, reply);
    std::string line = read_file(reply);
    if (h.status != 0 || line.find("\"ok\":true") == std::string::npos)
      std::printf("the host's load failed (status %d): %.200s\n", h.status, line.c_str());
    if (python_load(file).status != 0) std::printf("python's json.load failed\n");
  };

  struct LoadFigures {
    int words;
    std::vector<double> ratio, peak_ratio, host_s, python_s, host_peak, python_peak;
  };
  std::vector<LoadFigures> loads;
  for (int words : load_words) {
    fs::path file = t / ("long-" + std::to_string(words) + ".qlproj");
    write_file(file, project_text(words_text(words), "\"accentColor\":\"#ffcc00\""));
    check(file);
    LoadFigures f{words, {}, {}, {}, {}, {}, {}};
    for (int i = 0; i < runs; ++i) {
      ProcessRun h, p;
      if (i % 2 == 0) {
        h = host_load(file, discard), p = python_load(file);
      } else {
        p = python_load(file), h = host_load(file, discard);
      }
      f.host_s.push_back(h.seconds);
      f.python_s.push_back(p.seconds);
      f.ratio.push_back(h.seconds / p.seconds);
      f.host_peak.push_back(h.peak_bytes / 1048576);
      f.python_peak.push_back(p.peak_bytes / 1048576);
      f.peak_ratio.push_back(h.peak_bytes / p.peak_bytes);
    }
    std::printf("loading a %d-word project (%.1f MB): the host %s, peak %s; python %s, peak %s\n", words,
                fs::file_size(file) / 1e6, bench::summary(f.host_s, " s").c_str(),
                bench::summary(f.host_peak, " MiB", 0).c_str(), bench::summary(f.python_s, " s").c_str(),
                bench::summary(f.python_peak, " MiB", 0).c_str());
    loads.push_back(std::move(f));
  }

  std::string style;
  for (int k = 0; k < keys; ++k)
    style += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
  // Every tenth key again at the end: the later value wins.
  for (int k = 0; k < keys; k += 10) style += ",\"k" + std::to_string(k) + "\":true";
  fs::path styled = t / "style.qlproj";
  write_file(styled, project_text("", style));
  check(styled);
  std::vector<double> style_s;
  for (int i = 0; i < runs; ++i) style_s.push_back(host_load(styled, discard).seconds);
  std::printf("loading a style of %d keys (%.1f MB), the whole host process: %s\n", keys,
              fs::file_size(styled) / 1e6, bench::summary(style_s, " s").c_str());

  // Saving: each run in a fresh host, whose peak resident size is read after the one call.
  fs::path saved = t / "saved.qlproj";
  std::string save_args = "{\"path\":\"" + saved.string() + "\",\"project\":" +
                          project_text(words_text(save_words), "\"accentColor\":\"#ffcc00\"") + "}";
  std::vector<double> peak_ratio, compact_ratio, growth_ratio, save_s;
  for (int i = 0; i < std::max(1, runs / 2); ++i) {
    HostClient saver(env);
    saver.call("default_model_id");
    double before = status_bytes(saver.pid(), "VmRSS:");
    double t0 = bench::now_s();
    auto r = saver.call_raw("save_project", save_args);
    save_s.push_back(bench::now_s() - t0);
    if (!r.ok) std::printf("save failed: %s\n", r.error().c_str());
    double peak = status_bytes(saver.pid(), "VmHWM:");
    double size = static_cast<double>(fs::file_size(saved));
    // The same project as the one JSON writer writes it without indentation.
    json::Value v;
    json::Error e;
    double compact = json::parse(read_file(saved), v, e) ? static_cast<double>(json::to_string(v).size()) : 0;
    peak_ratio.push_back(peak / size);
    compact_ratio.push_back(peak / compact);
    growth_ratio.push_back((peak - before) / size);
    if (i == 0)
      std::printf(
          "saving %d words: a %.1f MB request line, a %.1f MB file (%.1f MB compact), peak %.0f MiB (%.0f "
          "MiB "
          "at rest before)\n",
          save_words, save_args.size() / 1e6, size / 1e6, compact / 1e6, peak / 1048576, before / 1048576);
  }
  for (const auto& f : loads) {
    std::string n = std::to_string(f.words);
    bench::figure("project load / python json.load, whole processes, " + n + " words", f.ratio);
    bench::figure("project load, peak memory / python json.load's, " + n + " words", f.peak_ratio);
    bench::figure("project load, peak memory, " + n + " words, MiB", f.host_peak, 0);
    bench::figure("python json.load, peak memory, " + n + " words, MiB", f.python_peak, 0);
  }
  bench::figure("project load, style of " + std::to_string(keys) + " keys, whole process, seconds", style_s,
                3);
  std::string s = "saving " + std::to_string(save_words) + " words: ";
  bench::figure(s + "peak memory / file size (pretty-printed)", peak_ratio);
  bench::figure(s + "peak memory / compact size", compact_ratio);
  bench::figure(s + "peak growth / file size (pretty-printed)", growth_ratio);
  bench::figure(s + "seconds", save_s);
  return 0;
}
