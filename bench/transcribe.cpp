// Transcription against whisper.cpp's own command-line program (built with this benchmark):
// the same 16 kHz mono WAV files, model, thread count and work on both sides, each side
// started fresh and decoding the files itself. Pairs are interleaved, their order alternating.
// The thread count is given to both sides explicitly: the recogniser's count for the cores
// this process may use (QUILLET_BENCH_THREADS sets another), the program's -t and the
// recogniser's settings in this process; the command host, which picks its own count, and the
// program both run with OpenMP's thread limit (OMP_THREAD_LIMIT) at that count, which holds
// the recogniser's compute threads to it on both sides.
// - Through the command host, the transcribe command as the window calls it: greedy, one
//   candidate and the library's temperature fallback on both sides, which identical samples
//   make take the same turns at 10 s; a random model's fallback at longer lengths does not.
// - The same work fixed: the back end's decode and recogniser called in this process, and
//   the program, both with the fallback off (the program's -nf).
// Then, in this process, a recognition on a kept state against one on a fresh state, and
// what a fresh state costs.
//
//   ninja -C build bench_transcribe && build/bin/bench_transcribe
//
// Pin it to compare like with like: taskset -c 0-3 build/bin/bench_transcribe.
//
// QUILLET_BENCH_MODEL names a real model file; without it a generated model of the base size
// with random weights is used (same calls and work, no real words). QUILLET_BENCH_RUNS sets
// the pairs per figure (default 5), QUILLET_BENCH_LENGTHS the single-file lengths in seconds
// with the work fixed (default 10,60,300), QUILLET_BENCH_HOST_LENGTHS those through the
// command host (default 10), QUILLET_BENCH_THREE the length of each of the three files
// (default 10).

#include <sched.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// The test tooling, compiled in: each benchmark is one source file.
#include "../tests/decode_audio.hpp"
#include "../tests/host_client.cpp"
#include "../tests/media_fixtures.cpp"
#include "../tests/test_model.hpp"
#include "app/app_state.hpp"
#include "base/runtime.hpp"
#include "bench_common.hpp"
#include "stats.hpp"
#include "whisper/recognizer.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The number after `key` in `text`, or -1.
double number_after(const std::string& text, const std::string& key) {
  auto at = text.find(key);
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size());
}

struct HostRun {
  double total = 0;
  std::vector<double> calls;
  int threads = 0;
  double words = 0;  // recognised, to see whether both sides did the same work
};

struct RefRun {
  double total = 0;
  double load = 0;     // the library's own figures, seconds
  double library = 0;  // from its start to the end of the last file
  double words = 0;    // its printed segments, one word each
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
    // The base model's shape.
    TestModelShape base;
    base.n_audio_state = base.n_text_state = 512;
    base.n_audio_head = base.n_text_head = 8;
    base.n_audio_layer = base.n_text_layer = 6;
    write_test_model(model, base);
  }
  int runs = bench::env_int("QUILLET_BENCH_RUNS", 5);
  auto lengths_from = [](const char* name, const char* dflt) {
    std::vector<int> out;
    std::stringstream ss(std::getenv(name) ? std::getenv(name) : dflt);
    for (std::string part; std::getline(ss, part, ',');)
      if (std::atoi(part.c_str()) > 0) out.push_back(std::atoi(part.c_str()));
    return out;
  };
  std::vector<int> fixed_lengths = lengths_from("QUILLET_BENCH_LENGTHS", "10,60,300");
  std::vector<int> host_lengths = lengths_from("QUILLET_BENCH_HOST_LENGTHS", "10");
  std::vector<int> lengths = host_lengths;
  for (int l : fixed_lengths)
    if (std::find(lengths.begin(), lengths.end(), l) == lengths.end()) lengths.push_back(l);

  // WAV files cut from the sample speech looped, decoded once: both sides read the same
  // samples.
  fs::path sample = fs::path(QUILLET_SOURCE_DIR) / "third_party/whisper.cpp/samples/jfk.mp3";
  fs::path looped = dir / "looped.mp3";
  int three_s = bench::env_int("QUILLET_BENCH_THREE", 10);
  int longest = three_s + 3;
  for (int l : lengths) longest = std::max(longest, l + 3);
  // The back end asks for a video track, which a WAV file cannot hold: it reads the same
  // samples copied into Matroska beside a small grey picture.
  auto cut = [&](const fs::path& out, int from, int seconds) {
    make_media(out, {"-ss", std::to_string(from), "-t", std::to_string(seconds), "-i",
                     "file:" + looped.string(), "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le"});
    fs::path boxed = fs::path(out).replace_extension(".mkv");
    make_media(boxed, {"-i", "file:" + out.string(), "-f", "lavfi", "-i",
                       "color=c=gray:s=64x64:r=1:d=" + std::to_string(seconds), "-map", "0:a", "-map", "1:v",
                       "-c:a", "copy", "-c:v", "mjpeg"});
  };
  std::vector<fs::path> single, three;
  try {
    make_media(looped, {"-stream_loop", std::to_string(longest / 11 + 1), "-i", "file:" + sample.string(),
                        "-c", "copy"});
    for (int l : lengths) {
      single.push_back(dir / ("speech" + std::to_string(l) + ".wav"));
      cut(single.back(), 0, l);
    }
    for (int k = 0; k < 3; ++k) {
      three.push_back(dir / ("part" + std::to_string(k) + ".wav"));
      cut(three.back(), k, three_s);
    }
  } catch (const std::exception& e) {
    std::printf("could not make the benchmark audio: %s\n", e.what());
    return 1;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  long cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                   : sysconf(_SC_NPROCESSORS_ONLN);
  int threads = bench::env_int("QUILLET_BENCH_THREADS", whisper_thread_count(cores));
  // Both child processes, the command host and the program, inherit it.
  ::setenv("OMP_THREAD_LIMIT", std::to_string(threads).c_str(), 1);
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);

  std::map<std::string, std::string> env{{"HOME", dir.path.string()},
                                         {"XDG_DATA_HOME", (dir / "data").string()}};
  auto host_run = [&](const std::vector<fs::path>& files) {
    HostRun r;
    auto t = Clock::now();
    HostClient host(env);
    for (const auto& f : files) {
      auto c = Clock::now();
      json::Object args{{"path", fs::path(f).replace_extension(".mkv").string()},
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
  auto decode_file = [](const fs::path& f) {
    return rt::block_on([](std::string p) -> rt::Task<std::vector<float>> {
      auto r = co_await decode_audio(p, 0, Channel());
      co_return r ? std::move(*r) : std::vector<float>();
    }(f.string()));
  };
  // The command's decode and recognition without its process: the recogniser's settings
  // with the fallback off, on a fresh state for every file; the first file loads the model,
  // as the command host's first call does.
  auto fixed_run = [&](const std::vector<fs::path>& files) {
    HostRun r;
    auto t = Clock::now();
    whisper_context* loaded = nullptr;
    for (const auto& f : files) {
      auto c = Clock::now();
      auto samples = decode_file(fs::path(f).replace_extension(".mkv"));
      if (!loaded) {
        whisper_context_params cp = whisper_context_default_params();
        cp.flash_attn = false;
        loaded = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
      }
      whisper_state* st = loaded ? whisper_init_state(loaded) : nullptr;
      whisper_full_params p = recognition_params(threads, "en");
      p.temperature_inc = 0.0f;  // the program's -nf
      int rc =
          st ? whisper_full_with_state(loaded, st, p, samples.data(), static_cast<int>(samples.size())) : -1;
      if (rc != 0) {
        std::printf("recognition failed: %s\n", whisper_failure_detail(rc).c_str());
        std::exit(1);
      }
      r.words += static_cast<double>(segments_to_words(collect_segments(st)).size());
      whisper_free_state(st);
      r.calls.push_back(since(c));
    }
    if (loaded) whisper_free(loaded);
    r.total = since(t);
    return r;
  };
  auto ref_run = [&](const std::vector<fs::path>& files, bool fallback) {
    RefRun r;
    std::vector<std::string> args = {
        "-m", model.string(), "-t",  std::to_string(threads), "-l", "en", "-bs", "1", "-bo", "1", "-ml",
        "1",  "-sow",         "-nfa"};
    if (!fallback) args.push_back("-nf");
    for (const auto& f : files) args.insert(args.end(), {"-f", f.string()});
    auto t = Clock::now();
    std::string text, out;
    try {
      auto ran = run_tool(cli.filename().string(), args);
      text = ran.err;  // its figures are on the error stream
      out = ran.out;
    } catch (const std::exception& e) {
      std::printf("whisper_cli_reference failed: %s\n", e.what());
      std::exit(1);
    }
    r.total = since(t);
    r.load = number_after(text, "load time =") / 1000.0;
    r.library = number_after(text, "total time =") / 1000.0;
    // Segments of only blanks or a marker, which the back end drops, are not counted.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto text_at = line.find("]  ");
      if (line.rfind("[", 0) != 0 || text_at == std::string::npos) continue;
      std::string said = line.substr(text_at + 3);
      if (said.find_first_not_of(" ") != std::string::npos && !(said.front() == '[' && said.back() == ']'))
        ++r.words;
    }
    return r;
  };

  std::printf(
      "model: %s; threads: %d on both sides (%ld cores allowed; the program's -t, OMP_THREAD_LIMIT=%d for "
      "the command host and the program); %d pairs a figure, interleaved, order alternating\n",
      real && *real ? real : "generated (random weights)", threads, cores, threads, runs);
  std::printf("each side is started fresh and reads the same WAV files; figures are medians (range)\n\n");

  std::vector<std::pair<std::string, std::vector<double>>> figures;
  std::vector<double> first, later, host_threads, ref_load, ref_lib;
  // Pairs of one road against the program on the same files: the ratios, after printing.
  auto pairs = [&](const std::string& what, bool through_host, const std::vector<fs::path>& files) {
    std::vector<double> host_s, ref_s, ratio, host_words, ref_words;
    for (int k = 0; k < runs; ++k) {
      HostRun h;
      RefRun r;
      auto ours = [&] { h = through_host ? host_run(files) : fixed_run(files); };
      auto theirs = [&] { r = ref_run(files, through_host); };
      if (k % 2 == 0)
        ours(), theirs();
      else
        theirs(), ours();
      host_s.push_back(h.total);
      ref_s.push_back(r.total);
      ratio.push_back(h.total / r.total);
      ref_words.push_back(r.words);
      if (!through_host) host_words.push_back(h.words);
      if (through_host && files.size() == 3) {
        first.push_back(h.calls[0]);
        later.push_back((h.calls[1] + h.calls[2]) / 2);
        host_threads.push_back(h.threads);
        ref_load.push_back(r.load);
        ref_lib.push_back(r.library);
      }
    }
    std::printf("%s:\n", what.c_str());
    std::printf("  back end:  %s\n", bench::summary(host_s, " s").c_str());
    std::printf("  reference: %s\n", bench::summary(ref_s, " s").c_str());
    std::printf("  back end / reference: %s\n", bench::summary(ratio).c_str());
    if (!through_host)
      std::printf("  words recognised: back end %s, reference %s\n",
                  bench::summary(host_words, "", 0).c_str(), bench::summary(ref_words, "", 0).c_str());
    return ratio;
  };
  auto file_of = [&](int l) {
    return single[std::find(lengths.begin(), lengths.end(), l) - lengths.begin()];
  };
  for (int l : host_lengths) {
    std::string name = "one transcription / CLI, " + std::to_string(l) + " s";
    figures.emplace_back(name, pairs(name + ", through the command host", true, {file_of(l)}));
  }
  std::string three_name = "three transcriptions / CLI, " + std::to_string(three_s) + " s each";
  figures.emplace_back(three_name, pairs(three_name + ", in one command host", true, three));
  std::printf("  back end, first call: %s; second and third (mean of the two): %s\n",
              bench::summary(first, " s").c_str(), bench::summary(later, " s").c_str());
  std::printf("  back end, threads of the process after the three: %s\n",
              bench::summary(host_threads, "", 0).c_str());
  for (int l : fixed_lengths) {
    std::string name = "one transcription / CLI, no fallback, " + std::to_string(l) + " s";
    figures.emplace_back(name, pairs(name + ", decode and recogniser in this process", false, {file_of(l)}));
  }
  std::string three_fixed = "three transcriptions / CLI, no fallback, " + std::to_string(three_s) + " s each";
  figures.emplace_back(three_fixed, pairs(three_fixed + ", in this process", false, three));

  // The back end's shares, measured on their own in this process: the decode of one file
  // through ffmpeg, the model load, a fresh state, and a recognition on a fresh state against
  // one on a state kept from the run before.
  std::vector<double> decode_s, load_s, state_s, fresh_s, kept_s, kept_ratio;
  std::vector<float> samples;
  for (int k = 0; k < runs; ++k) {
    auto t = Clock::now();
    auto decoded = decode_file(three[0]);
    decode_s.push_back(since(t));
    if (decoded.empty()) std::printf("decode failed\n");
    samples = std::move(decoded);
  }
  whisper_context_params cp = whisper_context_default_params();
  cp.flash_attn = false;
  whisper_context* ctx = nullptr;
  for (int k = 0; k < runs; ++k) {
    if (ctx) whisper_free(ctx);
    auto t = Clock::now();
    ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
    load_s.push_back(since(t));
  }
  whisper_full_params p = recognition_params(threads, "en");
  // The words' count of each run, to see whether both did the same work.
  std::vector<double> fresh_words, kept_words;
  auto recognise = [&](whisper_state* st, std::vector<double>& words) {
    auto t = Clock::now();
    whisper_full_with_state(ctx, st, p, samples.data(), static_cast<int>(samples.size()));
    double took = since(t);
    words.push_back(whisper_full_n_segments_from_state(st));
    return took;
  };
  whisper_state* kept = whisper_init_state(ctx);
  std::vector<double> warm;
  recognise(kept, warm);  // the first run on a state sizes its buffers
  for (int k = 0; k < runs; ++k) {
    double fresh = 0, reused = 0;
    auto fresh_run = [&] {
      auto t = Clock::now();
      whisper_state* st = whisper_init_state(ctx);
      state_s.push_back(since(t));
      recognise(st, fresh_words);
      whisper_free_state(st);
      fresh = since(t);
    };
    if (k % 2 == 0) {
      fresh_run();
      reused = recognise(kept, kept_words);
    } else {
      reused = recognise(kept, kept_words);
      fresh_run();
    }
    fresh_s.push_back(fresh);
    kept_s.push_back(reused);
    kept_ratio.push_back(reused / fresh);
  }
  whisper_free_state(kept);
  whisper_free(ctx);
  double d = bench::median(decode_s), l = bench::median(load_s), f = bench::median(first);
  std::printf("shares of the first %d s call:\n", three_s);
  std::printf("  back end:  decode %s, load %s, recognition and the rest %.3f s (%.0f%% / %.0f%% / %.0f%%)\n",
              bench::summary(decode_s, " s").c_str(), bench::summary(load_s, " s").c_str(), f - d - l,
              100 * d / f, 100 * l / f, 100 * (f - d - l) / f);
  std::printf("  reference (its own timings, three files): load %s, library total %s\n",
              bench::summary(ref_load, " s").c_str(), bench::summary(ref_lib, " s").c_str());
  std::printf(
      "recognition of %d s in this process: a fresh state (made, run, freed) %s, of which making it "
      "%s; a kept state %s\n",
      three_s, bench::summary(fresh_s, " s").c_str(), bench::summary(state_s, " s").c_str(),
      bench::summary(kept_s, " s").c_str());
  std::printf(
      "  words recognised: fresh states %s, the kept state %s (the kept state's sampling generator "
      "goes on from run to run, so the temperature fallback may choose other words)\n",
      bench::summary(fresh_words, "", 0).c_str(), bench::summary(kept_words, "", 0).c_str());
  figures.emplace_back("recognition, kept state / fresh state", kept_ratio);
  figures.emplace_back("making a recognition state, seconds", state_s);
  for (const auto& [name, v] : figures) bench::figure(name, v, 3);
  return 0;
}
