#include "export/fast_export.hpp"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>

#include "core/dirs.hpp"
#include "core/fs.hpp"
#include "core/leftovers.hpp"
#include "core/sidecar.hpp"
#include "core/utf8.hpp"
#include "core/word.hpp"
#include "export/output_file.hpp"
#include "media/probe.hpp"
#include "media/tool_output.hpp"

namespace quillet {

namespace fs = std::filesystem;

std::string escape_filter_path(const std::string& path) {
  std::string text = utf8_lossy(path);
  // Two levels read the text back: the filter's option list (split at ':') and then the
  // graph (split at ',', ';' and brackets); each level unescapes once.
  std::string option;
  for (char c : text) {
    if (c == '\\' || c == ':' || c == '\'') option += '\\';
    option += c;
  }
  std::string graph;
  for (char c : option) {
    if (c == '\\')
      graph += "\\\\";
    else if (c == ':' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';')
      graph += '\\', graph += c;
    else
      graph += c;
  }
  return graph;
}

fs::path script_path_for(const fs::path& cache_dir, long pid, unsigned long n) {
  return cache_dir / "exports" / ("script-" + std::to_string(pid) + "-" + std::to_string(n) + ".ass");
}

namespace {

// Shortest round-trip decimal without exponent; whole values without a fraction.
std::string plain_decimal(double d) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "0.001";
  return std::string(buf, end);
}

}  // namespace

// ffmpeg's vignette filter (angle PI/5, centred) scales every sample by a factor that it
// computes once, but it then applies it on one thread with per-sample dithering, about 5 ms
// a 1080x1920 frame. Here the same factor is made once as a black picture of opacity
// 1 - factor and laid over every frame by overlay, which runs on slice threads. Black is luma
// 0 and chroma 127, the values the filter scales towards.
std::string vignette_mask_source(std::uint32_t width, std::uint32_t height) {
  const double angle = 3.14159265358979323846 / 5;
  double cx = width / 2.0, cy = height / 2.0;
  // The filter measures whole-pixel offsets from the centre, truncated.
  std::string alpha = "clip(255*(1-pow(cos(" + plain_decimal(angle / std::hypot(cx, cy)) + "*hypot(trunc(X-" +
                      plain_decimal(cx) + ")\\,trunc(Y-" + plain_decimal(cy) + ")))\\,4))+0.5\\,0\\,255)";
  return "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
         ":r=1:d=1,format=yuva420p,geq=lum=0:cb=127:cr=127:a=" + alpha;
}

std::filesystem::path vignette_mask_path(const fs::path& folder, std::uint32_t width, std::uint32_t height) {
  // The number names the mask's form, so that a changed form is never read from an old file.
  return folder / ("vignette-1-" + std::to_string(width) + "x" + std::to_string(height) + ".mkv");
}

rt::Task<Result<fs::path>> vignette_mask(fs::path folder, std::uint32_t width, std::uint32_t height) {
  fs::path mask = vignette_mask_path(folder, width, height);
  if (regular_file(mask)) co_return mask;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) co_return error_from_io(ec);
  auto cmd = ffmpeg_command();
  if (!cmd) co_return std::move(cmd).error();
  // Made under a name of this process's own and renamed, so that two exports making the
  // same mask never read a half-written one.
  static std::atomic<unsigned long> made{0};
  fs::path part = folder / (leftover_prefix("mask-") + std::to_string(made.fetch_add(1)) + ".mkv");
  cmd->args({"-f", "lavfi", "-i", vignette_mask_source(width, height), "-frames:v", "1", "-c:v", "ffv1", "-y",
             media::file_arg(part.string())})
      .std_out(Stdio::Piped)
      .std_err(Stdio::Piped);
  auto child = cmd->start();
  if (!child) co_return std::move(child).error();
  auto out = co_await media::collect_output(*child);
  if (out && out->status.success()) {
    fs::rename(part, mask, ec);
    if (!ec) co_return mask;
  }
  fs::remove(part, ec);
  if (!out) co_return std::move(out).error();
  co_return AppError::sidecar("ffmpeg", media::lenient_error_text(out->stderr_bytes));
}

std::string vignette_filter(const std::string& in, const std::string& out, const fs::path& mask) {
  return "movie=" + escape_filter_path(media::file_arg(mask.string())) + "[" + out + "mask];[" + in + "][" +
         out + "mask]overlay=format=yuv420[" + out + "]";
}

std::string fast_export_filter_graph(const FastExportRequest& req, const fs::path& script,
                                     const fs::path& fonts, const fs::path& mask) {
  std::string W = std::to_string(req.width), H = std::to_string(req.height);
  std::string g = "[0:v]scale=" + W + ":" + H + ":force_original_aspect_ratio=decrease,pad=" + W + ":" + H +
                  ":(ow-iw)/2:(oh-ih)/2[bg]";
  std::string label = "bg";
  if (req.show_vignette) {
    g += ";" + vignette_filter(label, "vig", mask);
    label = "vig";
  }
  // libass, drawbox and the colour source turn RGB into YUV with the BT.601 matrix; the
  // captions and the bar are drawn in that space and the frame then goes to the BT.709 the
  // output is tagged with, so their colours come out as chosen. A round trip through RGB
  // would do the same at about three times the cost.
  g += ";[" + label +
       "]colormatrix=bt709:bt601,subtitles=" + escape_filter_path(media::file_arg(script.string())) +
       ":fontsdir=" + escape_filter_path(fonts.string()) + "[subbed]";
  label = "subbed";
  if (req.show_progress_bar) {
    double hb = std::round(static_cast<double>(req.height) * 0.005);
    std::string h = std::to_string(static_cast<long long>(std::max(hb, 6.0)));
    double d = std::isnan(req.duration_sec) ? 0.001 : std::max(req.duration_sec, 0.001);
    std::string accent = req.accent_color;
    while (!accent.empty() && accent.front() == '#') accent.erase(0, 1);
    // drawbox has no time variable here: the bar is a colour strip slid in from the left
    // as the output time t advances.
    g += ";[subbed]drawbox=x=0:y=ih-" + h + ":w=iw:h=" + h + ":color=white@0.14:t=fill[track]";
    g += ";color=c=0x" + accent + "@1.0:s=" + W + "x" + h + ":r=30[barfill]";
    g += ";[track][barfill]overlay=x=-w+w*min(1\\,t/" + plain_decimal(d) + "):y=H-h:shortest=1[bar]";
    label = "bar";
  }
  g += ";[" + label + "]colormatrix=bt601:bt709,format=yuv420p[v]";
  return g;
}

std::vector<std::string> fast_export_ffmpeg_args(const FastExportRequest& req, const std::string& graph) {
  std::vector<std::string> a = {
      "-i", media::file_arg(req.source_path), "-filter_complex", graph, "-map", "[v]", "-map", "0:a:0?"};
  auto enc = media::export_encode_args(req.bitrate, req.copy_audio);
  a.insert(a.end(), enc.begin(), enc.end());
  a.insert(a.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "-y",
                     media::file_arg(req.output_path)});
  return a;
}

namespace {

// Removes the script file however the command ends.
struct ScriptFile {
  fs::path path;
  ~ScriptFile() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Progress lines: "speed=" keeps the latest speed text, "out_time_us=" sends a message.
struct ProgressLines {
  double total;
  const Channel& ch;
  std::optional<std::string> speed;
  double encoded_us = -1;  // the latest output time ffmpeg reported, if any

  Status operator()(std::string_view l) {
    if (!is_valid_utf8(l)) return AppError::io("stream did not contain valid UTF-8");
    if (l.rfind("speed=", 0) == 0) {
      std::string s = trim_unicode(l.substr(6));
      if (s != "N/A") speed = std::move(s);
    } else if (l.rfind("out_time_us=", 0) == 0) {
      if (auto us = media::parse_decimal(trim_unicode(l.substr(12)))) encoded_us = std::max(encoded_us, *us);
      if (auto p = media::out_time_share(l, total))
        send_fast_export_event(ch, FastExportEvent::progress_at(static_cast<float>(*p), speed));
    }
    return {};
  }
};

Status write_script(const fs::path& script, const std::string& ass) {
  std::ofstream out(script, std::ios::binary | std::ios::trunc);
  if (!out) return error_from_errno(errno);
  out.write(ass.data(), static_cast<std::streamsize>(ass.size()));
  out.close();
  if (!out) {
    int e = errno ? errno : EIO;
    std::error_code ec;
    fs::remove(script, ec);
    return error_from_errno(e);
  }
  return {};
}

}  // namespace

std::string fast_export_event_json(const FastExportEvent& e) {
  if (e.kind == FastExportEvent::Kind::Done) return json::to_string(json::Object{{"kind", "done"}});
  return json::to_string(json::Object{{"kind", "progress"}, {"progress", e.progress}, {"speed", e.speed}});
}

void send_fast_export_event(const Channel& ch, const FastExportEvent& e) {
  ch.send(fast_export_event_json(e));
}

rt::Task<Result<std::string>> run_fast_export(const FastExportRequest& req, const Channel& ch,
                                              CancelToken* cancel) {
  std::error_code ec;
  if (!regular_file(req.source_path)) co_return AppError::not_found(req.source_path);
  if (auto st = refuse_output_onto_source(req.source_path, req.output_path); !st)
    co_return std::move(st).error();
  fs::path out_dir = fs::path(req.output_path).parent_path();
  if (!out_dir.empty()) {
    fs::create_directories(out_dir, ec);
    if (ec) co_return error_from_io(ec);
  }
  auto cache = app_cache_dir();
  if (!cache) co_return std::move(cache).error();
  static std::atomic<unsigned long> scripts{0};
  fs::path script = script_path_for(*cache, static_cast<long>(::getpid()), scripts.fetch_add(1));
  fs::create_directories(script.parent_path(), ec);
  if (ec) co_return error_from_io(ec);
  if (auto st = write_script(script, req.ass); !st) co_return std::move(st).error();
  ScriptFile guard{script};

  auto fonts = fonts_dir();
  if (!fonts) co_return std::move(fonts).error();
  auto cmd = ffmpeg_command();
  if (!cmd) co_return std::move(cmd).error();
  // A list of other files would make ffmpeg read those: refused before it starts.
  auto source = co_await probe_media_file(req.source_path);
  if (!source && is_playlist_refusal(source.error())) co_return std::move(source).error();
  std::optional<fs::path> mask;
  if (req.show_vignette) {
    auto made = co_await vignette_mask(*cache / "exports", req.width, req.height);
    if (!made) co_return std::move(made).error();
    mask = std::move(*made);
  }
  // ffmpeg writes a temporary file; the output is replaced only by a finished export.
  PartialOutput partial(partial_output_path(req.output_path), req.output_path);
  FastExportRequest encode = req;
  encode.output_path = partial.path;
  cmd->args(
      fast_export_ffmpeg_args(encode, fast_export_filter_graph(req, script, *fonts, mask.value_or(""))));
  ProgressLines lines{req.duration_sec * 1'000'000.0, ch, std::nullopt};
  // Named, not a temporary inside the co_await: GCC 12 mishandles those.
  std::function<Status(std::string_view)> on_line = std::ref(lines);
  if (cancel && cancel->cancelled()) co_return AppError::cancelled();
  auto run = co_await media::run_with_progress(std::move(*cmd), on_line, cancel);
  if (!run) co_return std::move(run).error();
  if (!run->status.success())
    co_return AppError::sidecar("ffmpeg", media::lenient_error_text(run->stderr_bytes));
  // The source's length from its index (which the request carries) against the output time
  // ffmpeg reached, to tell a whole export from one cut short; neither needs a probe.
  if (lines.encoded_us >= 0) {
    if (auto st = check_encoded_length(req.duration_sec, lines.encoded_us / 1e6); !st)
      co_return std::move(st).error();
  }
  if (cancel && cancel->cancelled()) co_return AppError::cancelled();
  if (auto st = partial.move_into_place(); !st) co_return std::move(st).error();
  send_fast_export_event(ch, FastExportEvent::progress_at(1.0f, lines.speed));
  co_return req.output_path;
}

}  // namespace quillet
