// Transcription through the command host against whisper.cpp's own command-line program on
// the same audio, model and thread count, and the share of the decode.
//
//   ninja -C build whisper_cli_reference bench_transcribe && build/bin/bench_transcribe
//
// QUILLET_BENCH_MODEL names a real model file; without it a generated model with random
// weights is used (same calls, no real words). QUILLET_BENCH_REPEAT sets how many times the
// sample speech is repeated (default 6, about a minute).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// The test tooling, compiled in: each benchmark is one source file.
#include "../tests/host_client.cpp"
#include "../tests/test_model.hpp"
#include "core/runtime.hpp"
#include "whisper/decode.hpp"
#include "whisper/recognizer.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

int main() {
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
  int repeat = std::getenv("QUILLET_BENCH_REPEAT") ? std::atoi(std::getenv("QUILLET_BENCH_REPEAT")) : 6;

  fs::path sample = fs::path(QUILLET_SOURCE_DIR) / "third_party/whisper.cpp/samples/jfk.mp3";
  fs::path video = dir / "speech.mkv";
  fs::path wav = dir / "speech.wav";
  if (run("ffmpeg -hide_banner -loglevel error -y -stream_loop " + std::to_string(repeat - 1) + " -i '" +
          sample.string() + "' -f lavfi -i color=c=black:s=64x64:r=10 -shortest -c:v mpeg4 -c:a pcm_s16le '" +
          video.string() + "'") != 0 ||
      run("ffmpeg -hide_banner -loglevel error -y -i '" + video.string() + "' -vn -ac 1 -ar 16000 '" + wav.string() +
          "'") != 0) {
    std::printf("could not make the benchmark audio\n");
    return 1;
  }
  int threads = whisper_thread_count(sysconf(_SC_NPROCESSORS_ONLN));

  // The decode alone, in process.
  auto t = Clock::now();
  auto samples = rt::block_on([](std::string p) -> rt::Task<std::size_t> {
    auto r = co_await decode_audio(p, 0, Channel());
    co_return r ? r->size() : 0;
  }(video.string()));
  double decode_s = since(t);
  double audio_s = static_cast<double>(samples) / 16000.0;

  // Through the command host: the first call loads the model, the second finds it cached.
  HostClient host({{"HOME", dir.path.string()}, {"XDG_DATA_HOME", (dir / "data").string()}});
  json::Object args{{"path", video.string()}, {"modelId", "base"}, {"language", "en"}, {"translate", false},
                    {"onEvent", "__CHANNEL__:1"}};
  t = Clock::now();
  auto first = host.call("transcribe", args);
  double host_cold = since(t);
  t = Clock::now();
  auto second = host.call("transcribe", args);
  double host_warm = since(t);
  if (!first.ok || !second.ok) {
    std::printf("transcribe failed: %s\n", (first.ok ? second : first).error().c_str());
    return 1;
  }

  // whisper.cpp's own program with the same run settings.
  t = Clock::now();
  int rc = run("'" + cli.string() + "' -m '" + model.string() + "' -f '" + wav.string() + "' -t " +
               std::to_string(threads) + " -l en -bo 1 -ml 1 -sow -nfa -np > /dev/null 2>&1");
  double cli_s = since(t);
  if (rc != 0) {
    std::printf("whisper_cli_reference failed\n");
    return 1;
  }

  std::printf("model: %s\n", real && *real ? real : "generated (random weights)");
  std::printf("audio: %.1f s, threads: %d\n", audio_s, threads);
  std::printf("decode (ffmpeg to samples): %.3f s (%.0fx real time)\n", decode_s, audio_s / decode_s);
  std::printf("command host, model load included: %.3f s\n", host_cold);
  std::printf("command host, model cached:        %.3f s\n", host_warm);
  std::printf("whisper.cpp command line:          %.3f s\n", cli_s);
  std::printf("ratio host/command line (load included): %.3f\n", host_cold / cli_s);
  std::printf("decode share of the host's time:         %.1f%%\n", 100.0 * decode_s / host_cold);
  return 0;
}
