// Frame-push throughput at 1080x1920: export_push_frame through the command host, every
// frame whole and as bands (a whole first frame, then the rows that change), against the
// natural peer: a second process piping the same whole frames into the same ffmpeg command.
// The frame is the default style's: a vignette over every row, a caption line and the bar.
//
//   build/bin/bench_frame_push      (QUILLET_BENCH_SECONDS=5, QUILLET_BENCH_ROUNDS=5 by default)
//
// With QUILLET_BENCH_ONLY=peer, QUILLET_BENCH_SOURCE=<clip>, QUILLET_BENCH_FRAMES_FILE=<raw
// RGBA frames> and QUILLET_BENCH_SIZE=<their size, 1080x1920 unless given> it runs the peer
// once on that clip, piping the file's frames, and prints its frames a second and seconds (for
// bench/editor_window.py, which captures the window's own frames).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>

#include "app/sidecar.hpp"
#include "bench_common.hpp"
#include "export/jobs.hpp"
#include "media_fixtures.hpp"
#include "stats.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

constexpr int W = 1080, H = 1920;
constexpr std::size_t STRIDE = W * 4, FRAME_BYTES = STRIDE * H;
// The rows that change from frame to frame: the caption line's band and the bar.
constexpr int BAND_TOP = 1420, BAND_ROWS = H - BAND_TOP;

std::string caption_frame() {
  std::string f(FRAME_BYTES, '\0');
  auto put = [&](int x, int y, int r, int g, int b, int a) {
    std::size_t i = y * STRIDE + x * 4;
    f[i] = static_cast<char>(r), f[i + 1] = static_cast<char>(g), f[i + 2] = static_cast<char>(b);
    f[i + 3] = static_cast<char>(a);
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double dx = x - W / 2.0, dy = y - 0.4 * H, d = std::sqrt(dx * dx + dy * dy);
      double k = std::clamp((d - 0.3 * W) / (0.65 * W), 0.0, 1.0);
      put(x, y, 0, 0, 0, static_cast<int>(k * 0.55 * 255 + 0.5));
    }
  for (int y = 1560; y < 1680; ++y)
    for (int x = 100; x < 980; ++x)
      if ((x / 12 + y / 20) % 3 != 0) put(x, y, 255, 255, 255, 255);
  for (int y = H - 10; y < H; ++y)
    for (int x = 0; x < W / 3; ++x) put(x, y, 255, 225, 77, 255);
  return f;
}

// The frames' size: the window's own in the peer's run (QUILLET_BENCH_SIZE=1920x1080).
int frame_w = W, frame_h = H;

std::vector<std::string> ffmpeg_args(const fs::path& src, const fs::path& out, int frames) {
  ExportRequest req{src.string(),
                    out.string(),
                    static_cast<std::uint32_t>(frame_w),
                    static_cast<std::uint32_t>(frame_h),
                    static_cast<std::uint32_t>(frames),
                    true,
                    6220800};
  return frame_export_ffmpeg_args(req);
}

// The peer: this process writes the frames straight into ffmpeg's standard input.
// With `frames_file`, its frames are piped in turn instead of `frame` repeated.
double peer_run(const fs::path& src, const fs::path& out, const std::string& frame, int frames,
                const fs::path& frames_file = {}) {
  double t0 = bench::now_s();
  auto cmd = ffmpeg_command();
  auto child =
      cmd ? cmd->args(ffmpeg_args(src, out, frames)).std_in(Stdio::Piped).std_out(Stdio::Null).start()
          : Result<Child>(std::move(cmd).error());
  if (!child || !child->stdin_pipe) {
    std::fprintf(stderr, "the peer's ffmpeg failed: %s\n",
                 child ? "no input pipe" : display_app_error(child.error()).c_str());
    return 0;
  }
  int fd = child->stdin_pipe->native_handle();
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  auto write_all = [&](const char* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
      ssize_t n = ::write(fd, data + at, size - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  };
  if (!frames_file.empty()) {
    int in = ::open(frames_file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string chunk(1 << 20, '\0');
    for (ssize_t n; in >= 0 && (n = ::read(in, chunk.data(), chunk.size())) > 0;)
      if (!write_all(chunk.data(), static_cast<std::size_t>(n))) break;
    if (in >= 0) ::close(in);
  } else {
    for (int i = 0; i < frames && write_all(frame.data(), frame.size()); ++i) {
    }
  }
  child->stdin_pipe.reset();  // the end of the input
  auto status = wait_task(child->wait());
  if (!status || !status->success()) std::fprintf(stderr, "the peer's ffmpeg failed\n");
  return bench::now_s() - t0;
}

// One export through the command host; frames written a second, and the time of a push.
struct HostRun {
  double seconds = 0, push_ms = 0;
  int written = 0;
};

HostRun host_run(HostClient& host, const fs::path& src, const fs::path& out, const fs::path& frame_file,
                 int frames, bool bands) {
  json::Object req{
      {"sourcePath", src.string()}, {"outputPath", out.string()}, {"width", W},        {"height", H},
      {"totalFrames", frames},      {"copyAudio", true},          {"bitrate", 6220800}};
  HostRun run;
  double t0 = bench::now_s();
  auto started = host.call("export_start", json::Object{{"request", req}});
  if (!started.ok) {
    std::fprintf(stderr, "export_start failed: %s\n", started.error().c_str());
    return run;
  }
  std::string id = *started.value.get("jobId")->as_string();
  double push_s = 0;
  for (int i = 0; i < frames; ++i) {
    json::Object headers{{"x-job-id", id}};
    json::Object extra{{"bodyFile", frame_file.string()}};
    if (bands && i > 0) {
      headers.emplace_back("x-band-top", std::to_string(BAND_TOP));
      headers.emplace_back("x-band-rows", std::to_string(BAND_ROWS));
      extra.emplace_back("bodyOffset", BAND_TOP * STRIDE);
      extra.emplace_back("bodyLength", BAND_ROWS * STRIDE);
    }
    extra.emplace_back("headers", headers);
    double p0 = bench::now_s();
    auto r = host.call("export_push_frame", json::Object{}, extra);
    push_s += bench::now_s() - p0;
    if (!r.ok || !*r.value.get("accepting")->as_bool()) break;
    run.written = static_cast<int>(r.value.get("framesWritten")->as_number()->as_f64());
  }
  auto fin = host.call("export_finish", json::Object{{"jobId", id}});
  run.seconds = bench::now_s() - t0;
  if (!fin.ok) std::fprintf(stderr, "export_finish failed: %s\n", fin.error().c_str());
  run.push_ms = 1000.0 * push_s / std::max(run.written, 1);
  return run;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  TempDir t;
  std::string frame = caption_frame();
  if (const char* only = std::getenv("QUILLET_BENCH_ONLY"); only && std::string(only) == "peer") {
    const char* src = std::getenv("QUILLET_BENCH_SOURCE");
    const char* file = std::getenv("QUILLET_BENCH_FRAMES_FILE");
    if (!src || !file) return 2;
    if (const char* size = std::getenv("QUILLET_BENCH_SIZE");
        size && std::sscanf(size, "%dx%d", &frame_w, &frame_h) != 2)
      return 2;
    std::error_code ec;
    int frames = static_cast<int>(fs::file_size(file, ec) / (std::uint64_t{4} * frame_w * frame_h));
    if (ec || frames <= 0) return 2;
    double took = peer_run(src, t / "peer.mp4", frame, frames, file);
    std::printf("peer: %.2f frames/s in %.4f s\n", frames / took, took);
    return 0;
  }

  int seconds = bench::env_int("QUILLET_BENCH_SECONDS", 5),
      rounds = bench::env_int("QUILLET_BENCH_ROUNDS", 5);
  const int frames = seconds * 30;  // the source's frames, all of which are encoded
  std::printf("making a %d s 1080x1920 source clip...\n", seconds);
  fs::path src =
      make_clip(t / "src.mp4", "-c:v libx264 -preset ultrafast -c:a aac -shortest", seconds, "1080x1920");
  fs::path frame_file = t / "frame.rgba";
  write_file(frame_file, frame);

  HostClient host(isolated_env(t.path));
  std::vector<double> peer_fps, whole_fps, band_fps, whole_ratio, band_ratio, whole_push, band_push;
  int whole_written = 0, band_written = 0;
  for (int i = 0; i < rounds; ++i) {
    double peer = 0;
    HostRun whole, band;
    std::vector<std::function<void()>> runs = {
        [&] { peer = frames / peer_run(src, t / "peer.mp4", frame, frames); },
        [&] { whole = host_run(host, src, t / "whole.mp4", frame_file, frames, false); },
        [&] { band = host_run(host, src, t / "band.mp4", frame_file, frames, true); }};
    // The order turns each round, so that other load on the machine hurts all alike.
    std::rotate(runs.begin(), runs.begin() + i % runs.size(), runs.end());
    for (auto& f : runs) f();
    peer_fps.push_back(peer);
    whole_fps.push_back(whole.written / whole.seconds);
    band_fps.push_back(band.written / band.seconds);
    whole_ratio.push_back(whole_fps.back() / peer);
    band_ratio.push_back(band_fps.back() / peer);
    whole_push.push_back(whole.push_ms);
    band_push.push_back(band.push_ms);
    whole_written = whole.written, band_written = band.written;
  }
  std::printf(
      "frame-push export of %d frames at 1080x1920 (%.1f MB whole, bands of %d rows, %.1f MB), %d "
      "interleaved rounds, medians (range):\n",
      frames, FRAME_BYTES / 1e6, BAND_ROWS, BAND_ROWS * STRIDE / 1e6, rounds);
  std::printf("  peer, a process piping whole frames into the same ffmpeg: %s\n",
              bench::summary(peer_fps, " frames/s", 1).c_str());
  std::printf("  command host, whole frames (%d written): %s, %s a push\n", whole_written,
              bench::summary(whole_fps, " frames/s", 1).c_str(),
              bench::summary(whole_push, " ms", 1).c_str());
  std::printf("  command host, bands (%d written):        %s, %s a push\n", band_written,
              bench::summary(band_fps, " frames/s", 1).c_str(), bench::summary(band_push, " ms", 1).c_str());
  std::printf("  whole frames / peer: %s\n", bench::summary(whole_ratio).c_str());
  std::printf("  bands / peer:        %s\n", bench::summary(band_ratio).c_str());
  std::printf("  (the command host reads each body from a file; the window's shell takes the page's body)\n");
  bench::figure("frame push, whole frames / peer", whole_ratio);
  bench::figure("frame push, bands / peer", band_ratio);
  return 0;
}
