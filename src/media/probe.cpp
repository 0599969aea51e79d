/*
 * Turns one ffprobe run on a user's file into a MediaInfo. probe_media_file checks that the path
 * is a regular file, finds the ffprobe sidecar and looks in a process-wide cache keyed by the stat
 * identity of both the file and the tool. On a miss it runs ffprobe with JSON output, reads the
 * streams and format through json::Reader field tables, and derives the description in
 * media_info_from_probe. The answer is cached only when a second stat after the run matches the
 * first. The codec and container predicates that set the description's flags are also exposed on
 * their own.
 */
#include "media/probe.hpp"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <list>
#include <mutex>

#include "app/sidecar.hpp"
#include "base/child_process.hpp"
#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "media/tool_output.hpp"

namespace quillet {

namespace {

namespace fs = std::filesystem;

// Wraps the reader's optional-string read so it has the same shape as the other field readers used
// in the tables below.
bool read_opt_string(json::Reader& r, std::optional<std::string>& out) { return r.read_optional_string(out); }

// A number member that may be null.
template <class T>
bool read_nullable(json::Reader& r, std::optional<T>& out, bool (json::Reader::*read)(T&)) {
  // A null is consumed as a whole value so the reader moves past it, and out is cleared; any other
  // token must parse with the given member reader, or the enclosing struct read fails.
  if (r.peek_null()) {
    json::Value ignored;
    out.reset();
    return r.read_value(ignored);
  }
  T v{};
  if (!(r.*read)(v)) return false;
  out = v;
  return true;
}

bool read_opt_u32(json::Reader& r, std::optional<std::uint32_t>& out) {
  return read_nullable(r, out, &json::Reader::read_u32);
}

bool read_opt_f64(json::Reader& r, std::optional<double>& out) {
  return read_nullable(r, out, &json::Reader::read_f64);
}

// The display matrix's rotation, when one of the side data entries has it.
bool read_side_data(json::Reader& r, std::optional<double>& rotation) {
  // A null side_data_list is consumed and leaves rotation as it was, instead of failing the
  // stream.
  if (r.peek_null()) {
    json::Value ignored;
    return r.read_value(ignored);
  }
  // Each entry is read as a struct whose rotation is optional; only the first entry that has one
  // sets rotation, so a later entry never overrides it.
  return r.read_seq([&](json::Reader& x) {
    std::optional<double> rot;
    if (!x.read_struct("struct SideData",
                       {{"rotation", [&](json::Reader& y) { return read_opt_f64(y, rot); }, true}}))
      return false;
    if (rot && !rotation) rotation = rot;
    return true;
  });
}

bool read_stream(json::Reader& r, ProbeStream& s) {
  using F = json::Reader::Field;
  // Each lambda writes straight into s, so a failed read can leave s partly filled;
  // read_probe_output discards that stream when this returns false.
  return r.read_struct(
      "struct ProbeStream",
      {
          F{"codec_type", [&](json::Reader& x) { return read_opt_string(x, s.codec_type); }, true},
          F{"codec_name", [&](json::Reader& x) { return read_opt_string(x, s.codec_name); }, true},
          F{"codec_tag_string", [&](json::Reader& x) { return read_opt_string(x, s.codec_tag_string); },
            true},
          F{"r_frame_rate", [&](json::Reader& x) { return read_opt_string(x, s.r_frame_rate); }, true},
          F{"duration", [&](json::Reader& x) { return read_opt_string(x, s.duration); }, true},
          F{"width", [&](json::Reader& x) { return read_opt_u32(x, s.width); }, true},
          F{"height", [&](json::Reader& x) { return read_opt_u32(x, s.height); }, true},
          F{"side_data_list", [&](json::Reader& x) { return read_side_data(x, s.rotation); }, true},
      });
}

// A null format becomes an empty optional; otherwise the ProbeFormat is built locally and moved
// into out only after the whole object was read, so a failed read leaves out as it was.
bool read_format(json::Reader& r, std::optional<ProbeFormat>& out) {
  if (r.peek_null()) {
    json::Value ignored;
    out.reset();
    return r.read_value(ignored);
  }
  ProbeFormat f;
  using F = json::Reader::Field;
  if (!r.read_struct(
          "struct ProbeFormat",
          {
              F{"format_name", [&](json::Reader& x) { return read_opt_string(x, f.format_name); }, true},
              F{"duration", [&](json::Reader& x) { return read_opt_string(x, f.duration); }, true},
          }))
    return false;
  out = std::move(f);
  return true;
}

bool read_probe_output(json::Reader& r, ProbeOutput& out) {
  using F = json::Reader::Field;
  return r.read_struct("struct ProbeOutput",
                       {
                           F{"streams",
                             [&](json::Reader& x) {
                               // Cleared before filling, so the list holds only the streams of
                               // this read.
                               out.streams.clear();
                               return x.read_seq([&](json::Reader& y) {
                                 ProbeStream s;
                                 if (!read_stream(y, s)) return false;
                                 out.streams.push_back(std::move(s));
                                 return true;
                               });
                             },
                             true},
                           F{"format", [&](json::Reader& x) { return read_format(x, out.format); }, true},
                       });
}

// The one Probe error text that is_unreadable_video does not count as an unreadable file.
constexpr const char* kNoDuration = "could not determine duration";

// True when the angle lies within 1 degree of an odd multiple of 90, in either sign: 90 and -90
// give 90, 270 gives fmod 90, 89.5 is within 1, while 180 gives 0 and stays false.
bool is_quarter_turn(double degrees) {
  double turns = std::fmod(std::fabs(degrees), 180.0);
  return std::fabs(turns - 90.0) < 1.0;
}

}  // namespace

// Succeeds only when the object was read and the reader is at the end of the text; otherwise fault
// takes the reader's own error description.
bool parse_probe_output(std::string_view text, ProbeOutput& out, std::string& fault) {
  json::Reader r(text);
  if (read_probe_output(r, out) && r.end()) return true;
  fault = r.error()->to_string();
  return false;
}

std::optional<std::string> normalize_codec_tag(const std::optional<std::string>& tag) {
  // This exact text is treated as no tag, so the hvc1 check and the JSON see it as absent.
  if (tag && *tag == "[0][0][0][0]") return std::nullopt;
  return tag;
}

// Reads a num/den rate such as "30000/1001" (about 29.97) or " 25 / 1 "; text without a slash, an
// unreadable side, or a zero on either side gives none, so a 0/0 rate never turns into NaN.
std::optional<double> parse_frame_rate(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Trims ASCII whitespace from both ends; all-blank text becomes empty, which parse_decimal
  // rejects.
  auto trim = [](std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::string_view();
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
  };
  auto num = media::parse_decimal(trim(text.substr(0, slash)));
  auto den = media::parse_decimal(trim(text.substr(slash + 1)));
  if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
  return *num / *den;
}

// Exact, case-sensitive comparison with the codec names; an absent codec is never compatible.
bool is_mp4_compatible_audio(const std::optional<std::string>& codec) {
  if (!codec) return false;
  for (const char* c : {"aac", "mp3", "ac3", "alac", "eac3"})
    if (*codec == c) return true;
  return false;
}

// format_name is a comma-separated demuxer list; any one MP4-family part qualifies, then H.264 is
// playable as is and HEVC only with the hvc1 tag. For example "mov,mp4,m4a" with hevc tagged hev1
// gives false.
bool is_webview_playable(std::string_view format_name, const std::optional<std::string>& video_codec,
                         const std::optional<std::string>& video_codec_tag) {
  bool mp4_family = false;
  std::size_t start = 0;
  // The <= lets the part after the last comma (or a name with no comma) be read; start then
  // becomes size+1 and the loop ends, and an empty name reads one empty part.
  while (start <= format_name.size()) {
    auto end = format_name.find(',', start);
    if (end == std::string_view::npos) end = format_name.size();
    // Parts are trimmed, so "mov, mp4" still matches.
    std::string part = trim_unicode(format_name.substr(start, end - start));
    if (part == "mov" || part == "mp4" || part == "m4a" || part == "m4v") {
      mp4_family = true;
      break;
    }
    start = end + 1;
  }
  if (!mp4_family) return false;
  // An absent codec compares unequal to any name, so it falls through to false.
  if (video_codec == "h264") return true;
  return video_codec == "hevc" && normalize_codec_tag(video_codec_tag) == "hvc1";
}

// Errors of any kind but Probe return false, as does the missing or invalid duration.
bool is_unreadable_video(const AppError& e) {
  return e.kind == AppError::Kind::Probe && e.text != kNoDuration;
}

// Only the first video and first audio stream are used; a file without a video stream fails at
// once.
Result<MediaInfo> media_info_from_probe(const ProbeOutput& out) {
  const ProbeStream* video = nullptr;
  const ProbeStream* audio = nullptr;
  for (const auto& s : out.streams) {
    if (!video && s.codec_type == "video") video = &s;
    if (!audio && s.codec_type == "audio") audio = &s;
  }
  if (!video) return AppError::probe("no video track");

  // The container's duration wins over the video stream's; the stream's is used only when the
  // format has none.
  const std::optional<std::string>* duration_text = nullptr;
  if (out.format && out.format->duration)
    duration_text = &out.format->duration;
  else if (video->duration)
    duration_text = &video->duration;
  std::optional<double> duration;
  if (duration_text) duration = media::parse_decimal(**duration_text);
  // Rejects unreadable, NaN, infinite, zero and negative durations with kNoDuration; !(x > 0) also
  // catches NaN, and "N/A" parses to none and fails here.
  if (!duration || !std::isfinite(*duration) || !(*duration > 0)) return AppError::probe(kNoDuration);

  MediaInfo info;
  // Missing sides become 0 rather than failing the probe.
  info.width = video->width.value_or(0);
  info.height = video->height.value_or(0);
  // ffmpeg decodes a rotated picture upright, so describe it the way it is shown.
  if (video->rotation && is_quarter_turn(*video->rotation)) std::swap(info.width, info.height);
  info.duration_sec = *duration;
  std::optional<double> fps;
  if (video->r_frame_rate) fps = parse_frame_rate(*video->r_frame_rate);
  // A missing or unreadable rate falls back to 30: "0/0" gives none, so fps is 30.
  info.fps = fps.value_or(30.0);
  info.has_audio = audio != nullptr;
  info.video_codec = video->codec_name;
  info.video_codec_tag = normalize_codec_tag(video->codec_tag_string);
  info.audio_codec = audio ? audio->codec_name : std::nullopt;
  info.audio_mp4_compatible = is_mp4_compatible_audio(info.audio_codec);
  // Empty when the format or its name is missing, which makes webview_playable false.
  info.format_name = out.format && out.format->format_name ? *out.format->format_name : std::string();
  info.webview_playable = is_webview_playable(info.format_name, info.video_codec, info.video_codec_tag);
  return info;
}

std::string media_info_json(const MediaInfo& m) {
  return json::to_string(json::Object{{"width", m.width},
                                      {"height", m.height},
                                      {"durationSec", m.duration_sec},
                                      {"fps", m.fps},
                                      {"hasAudio", m.has_audio},
                                      {"videoCodec", m.video_codec},
                                      {"videoCodecTag", m.video_codec_tag},
                                      {"audioCodec", m.audio_codec},
                                      {"audioMp4Compatible", m.audio_mp4_compatible},
                                      {"formatName", m.format_name},
                                      {"webviewPlayable", m.webview_playable}});
}

namespace {

// What a probe's answer depends on: the file as it is on disk and the tool that read it.
struct ProbedFile {
  // tool holds the ffprobe path plus its inode, size and modification time, so a different binary
  // at the same path does not match.
  std::string path, tool;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  // Every field must match, down to the nanoseconds of both times, so rewriting the file or
  // changing its metadata (ctime) makes the next probe run again.
  bool same(const ProbedFile& o) const {
    return path == o.path && tool == o.tool && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// None when either stat fails; the probe then runs without the cache rather than failing.
std::optional<ProbedFile> probed_file(const std::string& path, const std::string& tool) {
  struct stat st = {};
  struct stat t = {};
  if (::stat(path.c_str(), &st) != 0 || ::stat(tool.c_str(), &t) != 0) return std::nullopt;
  // The tool by its contents' identity too: a replaced ffprobe may read the file otherwise.
  std::string which = tool + '\n' + std::to_string(t.st_ino) + '\n' + std::to_string(t.st_size) + '\n' +
                      std::to_string(t.st_mtim.tv_sec) + '.' + std::to_string(t.st_mtim.tv_nsec);
  return ProbedFile{path, std::move(which), st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The last few successful probes: an export probes the file the page probed on opening it,
// and ffprobe takes a few hundred milliseconds before the first frame can go. Any change to
// the file (its size, times or inode) probes it again.
class ProbeCache {
 public:
  // Linear search over at most kMost entries under the mutex; the MediaInfo is returned by value,
  // so the caller holds nothing inside the list.
  std::optional<MediaInfo> find(const ProbedFile& key) {
    std::lock_guard lk(mutex_);
    for (const auto& [k, info] : entries_)
      if (k.same(key)) return info;
    return std::nullopt;
  }
  // An older entry for the same path is dropped whatever its stat, the new one goes to the front,
  // and beyond kMost the back entry is evicted. find never reorders, so eviction follows insertion
  // order, not use.
  void keep(const ProbedFile& key, const MediaInfo& info) {
    std::lock_guard lk(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.first.path == key.path; });
    entries_.emplace_front(key, info);
    if (entries_.size() > kMost) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kMost = 16;
  std::mutex mutex_;
  std::list<std::pair<ProbedFile, MediaInfo>> entries_;
};

// A function-local static: built on first use, with initialization made thread-safe by the
// language, and shared by every probe in the process.
ProbeCache& probe_cache() {
  static ProbeCache cache;
  return cache;
}

}  // namespace

rt::Task<Result<MediaInfo>> probe_media_file(const std::string& path) {
  // Checked first, so a missing or non-regular path reports not_found before the sidecar is looked
  // up or any tool runs.
  if (!regular_file(path)) co_return AppError::not_found(path);
  auto ffprobe = sidecar_path("ffprobe");
  if (!ffprobe) co_return std::move(ffprobe).error();
  auto key = probed_file(path, ffprobe->string());
  // Without a key, because a stat failed, the cache is neither read here nor written below.
  if (key)
    if (auto known = probe_cache().find(*key)) co_return *known;
  Command cmd(ffprobe->string());
  // Only streams and format are printed as JSON with logging silenced, so stdout holds the
  // document and stderr at most the failure text; the input arguments limit the protocol and
  // demuxers.
  cmd.args({"-hide_banner", "-loglevel", "error", "-v", "quiet", "-print_format", "json", "-show_streams",
            "-show_format"})
      .args(media::user_file_input(path, media::Tool::Ffprobe))
      .std_out(Stdio::Piped)
      .std_err(Stdio::Piped)
      .kill_if_released(true);
  auto child = cmd.start();
  if (!child) co_return std::move(child).error();
  auto out = co_await media::collect_output(*child);
  if (!out) co_return std::move(out).error();
  // A nonzero exit becomes a Probe error carrying the cleaned stderr text, checked before stdout
  // is parsed.
  if (!out->status.success()) co_return AppError::probe(media::lenient_error_text(out->stderr_bytes));
  ProbeOutput parsed;
  std::string fault;
  if (!parse_probe_output(out->stdout_bytes, parsed, fault))
    co_return AppError::probe("unreadable ffprobe output: " + fault);
  auto info = media_info_from_probe(parsed);
  // Kept only when the file did not change while it was read.
  if (info && key) {
    // Stats both files again: when anything changed during the run, the answer may describe
    // neither version, so it is returned but not cached.
    if (auto after = probed_file(path, ffprobe->string()); after && after->same(*key))
      probe_cache().keep(*key, *info);
  }
  co_return info;
}

}  // namespace quillet
