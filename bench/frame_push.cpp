// Frame-push throughput: export_push_frame through the command host at 1080x1920, against
// ffmpeg reading the same raw frames from a file with the same filter graph.
//
//   build/bin/bench_frame_push             (QUILLET_BENCH_SECONDS=10 by default)

#include <fstream>

#include "bench_common.hpp"
#include "export/jobs.hpp"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

int main() {
  int seconds = bench::env_int("QUILLET_BENCH_SECONDS", 10);
  const int w = 1080, h = 1920;
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  TempDir t;
  std::printf("making a %d s 1080x1920 source clip...\n", seconds);
  fs::path src =
      make_clip(t / "src.mp4", "-c:v libx264 -preset ultrafast -c:a aac -shortest", seconds, "1080x1920");

  // One caption frame: transparent with an opaque band of text-like stripes.
  std::string frame(frame_bytes, '\0');
  for (int y = 1400; y < 1600; ++y)
    for (int x = 100; x < 980; ++x)
      if ((x / 12 + y / 20) % 3 != 0) {
        std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
        frame[i] = frame[i + 1] = frame[i + 2] = static_cast<char>(255);
        frame[i + 3] = static_cast<char>(255);
      }
  fs::path frame_file = t / "frame.rgba";
  write_file(frame_file, frame);
  const int frames = seconds * 30 + 8;

  // Through the command host: one frame in flight, as the interface pushes them.
  HostClient host(isolated_env(t.path));
  json::Object req{{"sourcePath", src.string()},
                   {"outputPath", (t / "host.mp4").string()},
                   {"width", w},
                   {"height", h},
                   {"totalFrames", frames},
                   {"copyAudio", true},
                   {"bitrate", 6220800}};
  double t0 = bench::now_s();
  auto started = host.call("export_start", json::Object{{"request", req}});
  if (!started.ok) {
    std::fprintf(stderr, "export_start failed: %s\n", started.error().c_str());
    return 1;
  }
  std::string id = *started.value.get("jobId")->as_string();
  int pushed = 0;
  double push_s = 0;
  for (int i = 0; i < frames; ++i) {
    double p0 = bench::now_s();
    auto r = host.call(
        "export_push_frame", json::Object{},
        json::Object{{"headers", json::Object{{"x-job-id", id}}}, {"bodyFile", frame_file.string()}});
    push_s += bench::now_s() - p0;
    if (!r.ok || !*r.value.get("accepting")->as_bool()) break;
    ++pushed;
  }
  auto fin = host.call("export_finish", json::Object{{"jobId", id}});
  double host_s = bench::now_s() - t0;
  if (!fin.ok) {
    std::fprintf(stderr, "export_finish failed: %s\n", fin.error().c_str());
    return 1;
  }

  // The host's own transport reads each body from a file into memory; measure that alone.
  double r0 = bench::now_s();
  for (int i = 0; i < 30; ++i) {
    std::ifstream in(frame_file, std::ios::binary);
    std::string body(frame_bytes, '\0');
    in.read(body.data(), static_cast<std::streamsize>(frame_bytes));
  }
  double read_ms = (bench::now_s() - r0) / 30 * 1000.0;

  // ffmpeg alone, reading the same frame from a file over and over.
  ExportRequest direct{
      src.string(), (t / "direct.mp4").string(), w, h, static_cast<std::uint32_t>(frames), true, 6220800};
  auto args = frame_export_ffmpeg_args(direct);
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == "pipe:0") {
      args[i] = frame_file.string();
      args.insert(args.begin() + static_cast<long>(i) - 9, {"-stream_loop", "-1"});
      break;
    }
  double direct_s = bench::time_ffmpeg(args);

  std::printf("frame-push export, %d frames of 1080x1920 RGBA (%.1f MB each):\n", pushed, frame_bytes / 1e6);
  std::printf("  through the command host: %.2f s, %.1f frames/s (%.2fx real time), %.1f ms a push\n", host_s,
              pushed / host_s, pushed / 30.0 / host_s, 1000.0 * push_s / std::max(pushed, 1));
  std::printf("  ffmpeg reading a file:    %.2f s, %.1f frames/s\n", direct_s, frames / direct_s);
  std::printf("  back end / direct:        %.3f\n", host_s / direct_s);
  double push_ms = 1000.0 * push_s / std::max(pushed, 1);
  std::printf(
      "  of each push, the test host's file read of the body: %.1f ms (this transport only: the shell\n"
      "  hands over the page's buffer); the body is then written to the pipe from the call's own\n"
      "  buffer without a copy, so the remaining %.1f ms (%.1f frames/s) is ffmpeg taking the frame\n",
      read_ms, push_ms - read_ms, 1000.0 / std::max(push_ms - read_ms, 0.001));
  return 0;
}
