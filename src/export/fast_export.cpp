#include "export/fast_export.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <functional>

#include "app/dirs.hpp"
#include "app/sidecar.hpp"
#include "app/staged_write.hpp"
#include "app/word.hpp"
#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "export/encode_args.hpp"
#include "export/output_file.hpp"
#include "export/request_checks.hpp"
#include "media/probe.hpp"
#include "media/tool_output.hpp"
#include "vignette_shape.hpp"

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

namespace {

// Shortest round-trip decimal without exponent; whole values without a fraction.
std::string plain_decimal(double d) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return "0.001";
  return std::string(buf, end);
}

}  // namespace

// The vignette is made once as a black picture whose opacity is the darkening, and laid over
// every frame by overlay. Black is luma 16 and chroma 128, as the exact export's black is,
// so the two darken a picture alike.
std::string vignette_mask_source(std::uint32_t width, std::uint32_t height) {
  namespace v = vignette_shape;
  double w = width, h = height;
  // The distance from the centre in radii of the ellipse, at the pixel's centre.
  std::string d = "hypot((X+0.5-" + plain_decimal(v::centre_x * w) + ")/" + plain_decimal(v::radius_x * w) +
                  "\\,(Y+0.5-" + plain_decimal(v::centre_y * h) + ")/" + plain_decimal(v::radius_y * h) + ")";
  // Linear between the stops, held beyond the first and the last.
  std::string alpha = plain_decimal(v::stops[0].alpha);
  for (std::size_t i = 1; i < v::stops.size(); ++i) {
    const auto &a = v::stops[i - 1], &b = v::stops[i];
    alpha += "+" + plain_decimal(b.alpha - a.alpha) + "*clip((" + d + "-" + plain_decimal(a.at) + ")/" +
             plain_decimal(b.at - a.at) + "\\,0\\,1)";
  }
  return "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) +
         ":r=1:d=1,format=yuva420p,geq=lum=16:cb=128:cr=128:a=clip(255*(" + alpha + ")+0.5\\,0\\,255)";
}

std::filesystem::path vignette_mask_path(const fs::path& folder, std::uint32_t width, std::uint32_t height) {
  // The number names the mask's form, so that a changed form is never read from an old file.
  return folder / ("vignette-2-" + std::to_string(width) + "x" + std::to_string(height) + ".mkv");
}

rt::Task<Result<fs::path>> vignette_mask(fs::path folder, std::uint32_t width, std::uint32_t height) {
  fs::path mask = vignette_mask_path(folder, width, height);
  if (regular_file(mask)) co_return mask;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) co_return error_from_io(ec);
  auto cmd = ffmpeg_command();
  if (!cmd) co_return std::move(cmd).error();
  // Made under a fresh name and renamed, so that two exports making the same mask never
  // read a half-written one.
  auto stage = [&mask] {
    return stage_write(mask.string(), {.head = mask.stem().string(), .tail = ".partial.mkv"});
  };
  auto part = co_await rt::run_blocking(std::move(stage));
  if (!part) co_return std::move(part).error();
  cmd->args({"-f", "lavfi", "-i", vignette_mask_source(width, height), "-frames:v", "1", "-c:v", "ffv1", "-y",
             media::file_arg(part->path())})
      .std_out(Stdio::Piped)
      .std_err(Stdio::Piped);
  auto child = cmd->start();
  if (!child) co_return std::move(child).error();
  auto out = co_await media::collect_output(*child);
  // An empty file (ffmpeg wrote nothing) is never kept as the mask of this size.
  std::error_code size_ec;
  bool written = fs::file_size(part->path(), size_ec) > 0 && !size_ec;
  if (out && out->status.success() && written && part->commit()) co_return mask;
  part->discard();
  if (!out) co_return std::move(out).error();
  co_return AppError::sidecar("ffmpeg", media::lenient_error_text(out->stderr_bytes));
}

std::string vignette_filter(const std::string& in, const std::string& out, const fs::path& mask) {
  return "movie=" + escape_filter_path(media::file_arg(mask.string())) + "[" + out + "mask];[" + in + "][" +
         out + "mask]overlay=format=yuv420[" + out + "]";
}

Status check_fast_export_request(const FastExportRequest& req) {
  if (auto st = check_export_paths(req.source_path, req.output_path); !st) return st;
  if (auto st = check_export_size(req.width, req.height); !st) return st;
  if (auto st = check_export_duration(req.duration_sec); !st) return st;
  if (auto st = check_export_bitrate(req.bitrate); !st) return st;
  if (auto st = check_caption_script(req.ass); !st) return st;
  if (auto bar = colour_hex_digits(req.accent_color); !bar) return std::move(bar).error();
  return {};
}

Result<std::string> fast_export_filter_graph(const FastExportRequest& req, const fs::path& script,
                                             const fs::path& fonts, const fs::path& mask) {
  auto accent = colour_hex_digits(req.accent_color);
  if (!accent) return std::move(accent).error();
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
  // would do the same at about three times the cost. The ass filter, unlike subtitles, lets
  // libass shape with HarfBuzz: its simple shaping leaves Indic vowel signs and conjuncts
  // unformed.
  g += ";[" + label + "]colormatrix=bt709:bt601,ass=" + escape_filter_path(media::file_arg(script.string())) +
       ":fontsdir=" + escape_filter_path(fonts.string()) + ":shaping=complex[subbed]";
  label = "subbed";
  if (req.show_progress_bar) {
    double hb = std::round(static_cast<double>(req.height) * 0.005);
    std::string h = std::to_string(static_cast<long long>(std::max(hb, 6.0)));
    double d = std::isnan(req.duration_sec) ? 0.001 : std::max(req.duration_sec, 0.001);
    // drawbox has no time variable here: the bar is a colour strip slid in from the left
    // as the output time t advances.
    g += ";[subbed]drawbox=x=0:y=ih-" + h + ":w=iw:h=" + h + ":color=white@0.14:t=fill[track]";
    g += ";color=c=0x" + *accent + "@1.0:s=" + W + "x" + h + ":r=30[barfill]";
    g += ";[track][barfill]overlay=x=-w+w*min(1\\,t/" + plain_decimal(d) + "):y=H-h:shortest=1[bar]";
    label = "bar";
  }
  g += ";[" + label + "]colormatrix=bt601:bt709,format=yuv420p[v]";
  return g;
}

std::vector<std::string> fast_export_ffmpeg_args(const FastExportRequest& req, const std::string& graph) {
  auto a = media::user_file_input(req.source_path, media::Tool::Ffmpeg);
  a.insert(a.end(), {"-filter_complex", graph, "-map", "[v]", "-map", "0:a:0?"});
  auto enc = export_encode_args(req.bitrate, req.copy_audio);
  a.insert(a.end(), enc.begin(), enc.end());
  a.insert(a.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "-y"});
  auto out = media::mp4_output(req.output_path);
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

namespace {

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

// The script in the cache folder's "exports", under a fresh name with its locked record
// (never through a link or onto another file), so that the next start removes it after a
// crash; it goes with the object, however the command ends.
Result<StagedWrite> write_script(const fs::path& folder, const std::string& ass) {
  auto staged = stage_write((folder / "script.ass").string(), {.head = "script", .tail = ".ass"});
  if (!staged) return staged;
  if (auto st = write_all(staged->fd(), ass); !st) return std::move(st).error();
  return staged;
}

}  // namespace

std::string fast_export_event_json(const FastExportEvent& e) {
  if (e.kind == FastExportEvent::Kind::Done) return json::to_string(json::Object{{"kind", "done"}});
  return json::to_string(json::Object{{"kind", "progress"}, {"progress", e.progress}, {"speed", e.speed}});
}

void send_fast_export_event(const Channel& ch, const FastExportEvent& e) {
  ch.send(fast_export_event_json(e));
}

// GCC 12 pairs Asio's allocation of this large coroutine frame with the wrong delete; the
// allocation and release do match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<Result<std::string>> run_fast_export(const FastExportRequest& req, const Channel& ch,
                                              CancelToken* cancel) {
  std::error_code ec;
  if (auto st = check_fast_export_request(req); !st) co_return std::move(st).error();
  if (auto st = prepare_export_output(req.source_path, req.output_path); !st) co_return std::move(st).error();
  auto cache = app_cache_dir();
  if (!cache) co_return std::move(cache).error();
  const fs::path exports = *cache / "exports";
  fs::create_directories(exports, ec);
  if (ec) co_return error_from_io(ec);
  auto write = [&exports, &req] { return write_script(exports, req.ass); };
  auto written = co_await rt::run_blocking(std::move(write));
  if (!written) co_return std::move(written).error();
  const fs::path script = written->path();

  auto fonts = fonts_dir();
  if (!fonts) co_return std::move(fonts).error();
  auto cmd = ffmpeg_command();
  if (!cmd) co_return std::move(cmd).error();
  // A file that is no video ffmpeg may read (a playlist among them) gets the probe's own
  // failure, as it does everywhere else, rather than ffmpeg's.
  auto source = co_await probe_media_file(req.source_path);
  if (!source && is_unreadable_video(source.error())) co_return std::move(source).error();
  std::optional<fs::path> mask;
  if (req.show_vignette) {
    auto made = co_await vignette_mask(*cache / "exports", req.width, req.height);
    if (!made) co_return std::move(made).error();
    mask = std::move(*made);
  }
  // ffmpeg writes a temporary file; the output is replaced only by a finished export.
  auto stage = [&req] { return stage_export_output(req.output_path); };
  auto partial = co_await rt::run_blocking(std::move(stage));
  if (!partial) co_return std::move(partial).error();
  FastExportRequest encode = req;
  encode.output_path = partial->path();
  auto graph = fast_export_filter_graph(req, script, *fonts, mask.value_or(""));
  if (!graph) co_return std::move(graph).error();
  cmd->args(fast_export_ffmpeg_args(encode, *graph));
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
  if (auto st = place_export_output(*partial); !st) co_return std::move(st).error();
  send_fast_export_event(ch, FastExportEvent::progress_at(1.0f, lines.speed));
  co_return req.output_path;
}
#pragma GCC diagnostic pop

}  // namespace quillet
