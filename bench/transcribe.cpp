// Transcription through the command host against whisper.cpp's own command-line program:
// the same files (MP3 with a cover picture), model, thread count and sampling (greedy, one
// candidate), each side started fresh and decoding the file itself. Pairs are interleaved, their order
// alternating.
//
//   ninja -C build whisper_cli_reference bench_transcribe && build/bin/bench_transcribe
//
// QUILLET_BENCH_MODEL names a real model file; without it a generated model with random
// weights is used (same calls, no real words). QUILLET_BENCH_RUNS sets the pairs per figure
// (default 5), QUILLET_BENCH_LENGTHS the single-file lengths in seconds (default 10,60,300),
// QUILLET_BENCH_THREE the length of each of the three files (default 60).

#include <unistd.h>
#include <whisper.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// The test tooling, compiled in: each benchmark is one source file.
#include "../tests/host_client.cpp"
#include "../tests/media_fixtures.cpp"
#include "../tests/test_model.hpp"
#include "core/runtime.hpp"
#include "stats.hpp"
#include "whisper/decode.hpp"
#include "whisper/recognizer.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int env_int(const char* name, int dflt) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : dflt;
}

// The number after `key` in `text`, or -1.
double number_after(const std::string& text, const std::string& key) {
  auto at = text.find(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

struct HostRun {
  double total = 0;
  std::vector<double> calls;
  int threads = 0;
};

struct RefRun {
  double total = 0;
  double load = 0;     // the library's own figures, seconds
  double library = 0;  // from its start to the end of the last file
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  fs::path bin = fs::path(QUILLET_HOST_PATH).parent_path();
  fs::path cli = bin / "whisper_cli_reference";
  if (!fs::exists(cli)) {
    std::printf("whisper_cli_reference is not built: run `ninja -C build whisper_cli_reference` first\n");
    return 1;
  }
  TempDir dir;
  fs::path models = dir / "data/com.quillet.desktop/models";
  fs::create_directories(models);
  fs::path model = models / "ggml-base.bin";
  const char* real = std::getenv("QUILLET_BENCH_MODEL");
  if (real && *real) {
    fs::create_symlink(fs::absolute(real), model);
  } else {
    write_test_model(model);
  }
  int runs = env_int("QUILLET_BENCH_RUNS", 5);
  std::vector<int> lengths;
  {
    std::stringstream ss(std::getenv("QUILLET_BENCH_LENGTHS") ? std::getenv("QUILLET_BENCH_LENGTHS")
                                                              : "10,60,300");
    for (std::string part; std::getline(ss, part, ',');)
      if (std::atoi(part.c_str()) > 0) lengths.push_back(std::atoi(part.c_str()));
  }

  // MP3 files cut from the sample speech looped: both sides read the same files.
  fs::path sample = fs::path(QUILLET_SOURCE_DIR) / "third_party/whisper.cpp/samples/jfk.mp3";
  fs::path looped = dir / "looped.mp3";
  int three_s = env_int("QUILLET_BENCH_THREE", 60);
  int longest = three_s + 3;
  for (int l : lengths) longest = std::max(longest, l + 3);
  // A cover picture gives each file the video track the back end asks for; whisper.cpp's
  // reader skips it.
  fs::path cover = dir / "cover.png";
  auto cut = [&](const fs::path& out, int from, int seconds) {
    make_media(out, {"-ss",
                     std::to_string(from),
                     "-t",
                     std::to_string(seconds),
                     "-i",
                     "file:" + looped.string(),
                     "-i",
                     "file:" + cover.string(),
                     "-map",
                     "0:a",
                     "-map",
                     "1:v",
                     "-c:a",
                     "copy",
                     "-c:v",
                     "mjpeg",
                     "-disposition:v",
                     "attached_pic",
                     "-id3v2_version",
                     "3"});
  };
  std::vector<fs::path> single, three;
  try {
    make_media(looped, {"-stream_loop", std::to_string(longest / 11 + 1), "-i", "file:" + sample.string(),
                        "-c", "copy"});
    make_media(cover, {"-f", "lavfi", "-i", "color=c=gray:s=64x64:d=1", "-frames:v", "1"});
    for (int l : lengths) {
      single.push_back(dir / ("speech" + std::to_string(l) + ".mp3"));
      cut(single.back(), 0, l);
    }
    for (int k = 0; k < 3; ++k) {
      three.push_back(dir / ("part" + std::to_string(k) + ".mp3"));
      cut(three.back(), k, three_s);
    }
  } catch (const std::exception& e) {
    std::printf("could not make the benchmark audio: %s\n", e.what());
    return 1;
  }
  int threads = whisper_thread_count(sysconf(_SC_NPROCESSORS_ONLN));
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);

  std::map<std::string, std::string> env{{"HOME", dir.path.string()},
                                         {"XDG_DATA_HOME", (dir / "data").string()}};
  auto host_run = [&](const std::vector<fs::path>& files) {
    HostRun r;
    auto t = Clock::now();
    HostClient host(env);
    for (const auto& f : files) {
      auto c = Clock::now();
      json::Object args{{"path", f.string()},
                        {"modelId", "base"},
                        {"language", "en"},
                        {"translate", false},
                        {"onEvent", "__CHANNEL__:1"}};
      auto reply = host.call("transcribe", args);
      if (!reply.ok) {
        std::printf("transcribe failed: %s\n", reply.error().c_str());
        std::exit(1);
      }
      r.calls.push_back(since(c));
    }
    r.total = since(t);
    r.threads = static_cast<int>(
        number_after(read_file("/proc/" + std::to_string(host.pid()) + "/status"), "Threads:"));
    host.close();
    return r;
  };
  auto ref_run = [&](const std::vector<fs::path>& files) {
    RefRun r;
    std::vector<std::string> args = {
        "-m", model.string(), "-t",  std::to_string(threads), "-l", "en", "-bs", "1", "-bo", "1", "-ml",
        "1",  "-sow",         "-nfa"};
    for (const auto& f : files) args.insert(args.end(), {"-f", f.string()});
    auto t = Clock::now();
    std::string text;
    try {
      text = run_tool(cli.filename().string(), args).err;  // its figures are on the error stream
    } catch (const std::exception& e) {
      std::printf("whisper_cli_reference failed: %s\n", e.what());
      std::exit(1);
    }
    r.total = since(t);
    r.load = number_after(text, "load time =") / 1000.0;
    r.library = number_after(text, "total time =") / 1000.0;
    return r;
  };

  std::printf("model: %s; threads: %d; %d pairs a figure, interleaved, order alternating\n",
              real && *real ? real : "generated (random weights)", threads, runs);
  std::printf("each side is started fresh and reads the same MP3 files; figures are medians (range)\n\n");

  for (std::size_t i = 0; i < lengths.size(); ++i) {
    std::vector<double> host_s, ref_s, ratio;
    for (int k = 0; k < runs; ++k) {
      double h, r;
      if (k % 2 == 0) {
        h = host_run({single[i]}).total;
        r = ref_run({single[i]}).total;
      } else {
        r = ref_run({single[i]}).total;
        h = host_run({single[i]}).total;
      }
      host_s.push_back(h);
      ref_s.push_back(r);
      ratio.push_back(h / r);
    }
    std::printf("one transcription of %d s:\n", lengths[i]);
    std::printf("  back end:  %s\n", bench::summary(host_s, " s").c_str());
    std::printf("  reference: %s\n", bench::summary(ref_s, " s").c_str());
    std::printf("  back end / reference: %s\n", bench::summary(ratio).c_str());
  }

  std::vector<double> host_s, ref_s, ratio, first, later, host_threads, ref_load, ref_lib;
  for (int k = 0; k < runs; ++k) {
    HostRun h;
    RefRun r;
    if (k % 2 == 0) {
      h = host_run(three);
      r = ref_run(three);
    } else {
      r = ref_run(three);
      h = host_run(three);
    }
    host_s.push_back(h.total);
    ref_s.push_back(r.total);
    ratio.push_back(h.total / r.total);
    first.push_back(h.calls[0]);
    later.push_back((h.calls[1] + h.calls[2]) / 2);
    host_threads.push_back(h.threads);
    ref_load.push_back(r.load);
    ref_lib.push_back(r.library);
  }
  std::printf("three %d s transcriptions in one process:\n", three_s);
  std::printf("  back end:  %s\n", bench::summary(host_s, " s").c_str());
  std::printf("  reference: %s\n", bench::summary(ref_s, " s").c_str());
  std::printf("  back end / reference: %s\n", bench::summary(ratio).c_str());
  std::printf("  back end, first call: %s; second and third (mean of the two): %s\n",
              bench::summary(first, " s").c_str(), bench::summary(later, " s").c_str());
  std::printf("  back end, threads of the process after the three: %s\n",
              bench::summary(host_threads, "", 0).c_str());

  // The back end's shares, measured on their own in this process: the decode of one file
  // through ffmpeg and the model load; the rest of a first call is the recognition (and the
  // host's start and the probe).
  std::vector<double> decode_s, load_s;
  for (int k = 0; k < runs; ++k) {
    auto t = Clock::now();
    auto n = rt::block_on([](std::string p) -> rt::Task<std::size_t> {
      auto r = co_await decode_audio(p, 0, Channel());
      co_return r ? r->size() : 0;
    }(three[0].string()));
    decode_s.push_back(since(t));
    if (n == 0) std::printf("decode failed\n");
    t = Clock::now();
    whisper_context_params cp = whisper_context_default_params();
    cp.flash_attn = false;
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
    load_s.push_back(since(t));
    if (ctx) whisper_free(ctx);
  }
  double d = bench::median(decode_s), l = bench::median(load_s), f = bench::median(first);
  std::printf("shares of the first %d s call:\n", three_s);
  std::printf("  back end:  decode %s, load %s, recognition and the rest %.3f s (%.0f%% / %.0f%% / %.0f%%)\n",
              bench::summary(decode_s, " s").c_str(), bench::summary(load_s, " s").c_str(), f - d - l,
              100 * d / f, 100 * l / f, 100 * (f - d - l) / f);
  std::printf("  reference (its own timings, three files): load %s, library total %s\n",
              bench::summary(ref_load, " s").c_str(), bench::summary(ref_lib, " s").c_str());
  return 0;
}
