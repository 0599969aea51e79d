#include "preview/preview.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/dirs.hpp"
#include "app/sidecar.hpp"
#include "app/staged_write.hpp"
#include "app/word.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/thread_role.hpp"
#include "media/tool_output.hpp"
#include "preview/siphash.hpp"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// One lock per proxy path, so one preparation of a proxy runs at a time in the process.
struct PreviewLocks {
  rt::AsyncMutex mutex;
  std::map<fs::path, std::shared_ptr<rt::AsyncMutex>> locks;
};

PreviewLocks& preview_locks() {
  static auto* locks = new PreviewLocks();
  return *locks;
}

rt::Task<std::shared_ptr<rt::AsyncMutex>> lock_for(const fs::path& proxy) {
  auto& pl = preview_locks();
  auto guard = co_await pl.mutex.lock();
  auto& slot = pl.locks[proxy];
  if (!slot) slot = std::make_shared<rt::AsyncMutex>();
  co_return slot;
}

// The partial files of the preparations running in this process: clearing the cache leaves
// them to their preparations, which remove them when they end. A partial is named here
// before anyone else can find it, and the clearing looks under the same lock.
struct LivePartials {
  std::mutex mutex;
  std::set<fs::path> paths;
};

LivePartials& live_partials() {
  static auto* live = new LivePartials();
  return *live;
}

Result<StagedWrite> stage_live(const std::string& target, const StageOptions& how) {
  auto& live = live_partials();
  std::lock_guard lk(live.mutex);
  auto staged = stage_write(target, how);
  if (staged) live.paths.insert(staged->path());
  return staged;
}

// A partial file staged and named live at once; no longer live with the object.
struct LivePartial {
  Result<StagedWrite> staged;
  LivePartial(const std::string& target, const StageOptions& how) : staged(stage_live(target, how)) {}
  LivePartial(const LivePartial&) = delete;
  ~LivePartial() {
    if (!staged) return;
    auto& live = live_partials();
    std::lock_guard lk(live.mutex);
    live.paths.erase(staged->path());
  }
};

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Runs ffmpeg into a partial file and moves it over the proxy's name; a failed or
// cancelled run leaves nothing behind.
rt::Task<Status> make_proxy(const std::string& source, const MediaInfo& info, bool transcode,
                            const fs::path& proxy, const Channel& ch, CancelToken* cancel) {
  std::error_code ec;
  fs::create_directories(proxy.parent_path(), ec);
  if (ec) co_return error_from_io(ec);
  // Under a fresh name with its locked record, which keeps preparations apart and lets the
  // next start remove the file of one that was killed; made off the worker.
  auto stage = [&proxy] {
    return std::make_unique<LivePartial>(proxy.string(),
                                         StageOptions{.head = proxy.stem().string(), .tail = ".partial.mp4"});
  };
  auto live = co_await rt::run_blocking(std::move(stage));
  auto& partial = live->staged;
  if (!partial) co_return std::move(partial).error();

  auto cmd = ffmpeg_command();
  if (!cmd) co_return std::move(cmd).error();
  cmd->args(preview_ffmpeg_args(source, info, transcode, partial->path()));
  double total = info.duration_sec * 1'000'000.0;
  // Named, not a temporary inside the co_await: GCC 12 mishandles those.
  std::function<Status(std::string_view)> on_line = [&](std::string_view line) -> Status {
    if (auto p = media::out_time_share(line, total))
      send_preview_event(ch, PreviewEvent::preparing(static_cast<float>(*p), transcode));
    return {};
  };
  auto run = co_await media::run_with_progress(std::move(*cmd), on_line, cancel);
  if (!run) co_return std::move(run).error();
  if (!run->status.success())
    co_return AppError::sidecar("ffmpeg", media::lenient_error_text(run->stderr_bytes));
  // ffmpeg can succeed and write a file without the picture or sound it was asked for.
  auto made = co_await probe_media_file(partial->path());
  if (!made || (info.has_audio && !made->has_audio))
    co_return AppError::other("The preview came out without the picture or sound of the video.");
  if (cancel && cancel->cancelled()) co_return AppError::cancelled();
  if (auto st = partial->commit(); !st && !regular_file(proxy))
    co_return AppError::io("could not move the finished preview into place: " + st.error().text);
  send_preview_event(ch, PreviewEvent::preparing(1.0f, transcode));
  co_return Status{};
}

}  // namespace

std::string preview_result_json(const PreviewResult& r) {
  return json::to_string(
      json::Object{{"path", r.path}, {"isProxy", r.is_proxy}, {"transcoded", r.transcoded}});
}

std::string preview_event_json(const PreviewEvent& e) {
  if (e.kind == PreviewEvent::Kind::Ready) return json::to_string(json::Object{{"kind", "ready"}});
  return json::to_string(
      json::Object{{"kind", "preparing"}, {"progress", e.progress}, {"transcoding", e.transcoding}});
}

void send_preview_event(const Channel& ch, const PreviewEvent& e) { ch.send(preview_event_json(e)); }

std::uint64_t proxy_hash(const std::string& source_path) {
  SipHasher h(0, 0, 1, 3);
  h.write(source_path);
  h.write(std::string_view("\xFF", 1));
  struct stat st {};
  if (::stat(source_path.c_str(), &st) == 0) {
    h.write_u64_le(static_cast<std::uint64_t>(st.st_size));
    if (st.st_mtim.tv_sec >= 0) h.write_u64_le(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  }
  return h.finish();
}

fs::path proxy_path(const fs::path& previews_dir, const std::string& source_path) {
  return previews_dir / (hex16(proxy_hash(source_path)) + ".mp4");
}

std::vector<std::string> preview_ffmpeg_args(const std::string& source, const MediaInfo& info, bool transcode,
                                             const std::string& output) {
  auto a = media::user_file_input(source, media::Tool::Ffmpeg);
  if (transcode) {
    auto enc = media::h264_encoder_args("6M");
    a.insert(a.end(), enc.begin(), enc.end());
  } else {
    a.insert(a.end(), {"-c:v", "copy"});
    if (info.video_codec == "hevc") a.insert(a.end(), {"-tag:v", "hvc1"});
  }
  a.insert(a.end(), {"-map", "0:v:0", "-map", "0:a:0?"});
  if (info.audio_codec == "aac")
    a.insert(a.end(), {"-c:a", "copy"});
  else
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "160k"});
  a.insert(a.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "-y"});
  auto out = media::mp4_output(output);
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

Status remove_preview_files(const fs::path& cache_dir) {
  assert_may_block();
  fs::path previews = cache_dir / "previews";
  std::error_code ec;
  if (!fs::exists(previews, ec)) return {};
  // A link in its place goes as it is: what it leads to is not ours.
  if (!fs::is_directory(fs::symlink_status(previews, ec))) {
    fs::remove_all(previews, ec);
    if (ec) return error_from_io(ec);
    return {};
  }
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(previews, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    entries.push_back(it->path());
  if (ec) return error_from_io(ec);
  auto& live = live_partials();
  for (const fs::path& entry : entries) {
    std::lock_guard lk(live.mutex);
    if (live.paths.count(entry)) continue;
    fs::remove_all(entry, ec);
    if (ec) return error_from_io(ec);
  }
  // The folder goes too unless a preparation still writes in it.
  fs::remove(previews, ec);
  if (ec && ec != std::errc::directory_not_empty) return error_from_io(ec);
  return {};
}

rt::Task<Result<PreviewResult>> prepare_preview_file(const std::string& source, const Channel& ch,
                                                     CancelToken* cancel) {
  auto info = co_await probe_media_file(source);
  if (!info) co_return std::move(info).error();
  auto cache = app_cache_dir();
  if (!cache) co_return std::move(cache).error();
  if (info->webview_playable) {
    send_preview_event(ch, PreviewEvent::ready());
    co_return PreviewResult{source, false, false};
  }
  bool transcode = info->video_codec != "h264" && info->video_codec != "hevc";
  fs::path proxy = proxy_path(*cache / "previews", source);
  PreviewResult found{proxy.string(), true, transcode};
  if (regular_file(proxy)) {
    send_preview_event(ch, PreviewEvent::ready());
    co_return found;
  }
  auto lock = co_await lock_for(proxy);
  {
    auto guard = co_await lock->lock();
    if (cancel && cancel->cancelled()) co_return AppError::cancelled();
    if (!regular_file(proxy)) {
      auto made = co_await make_proxy(source, *info, transcode, proxy, ch, cancel);
      if (!made) co_return std::move(made).error();
    }
  }
  send_preview_event(ch, PreviewEvent::ready());
  co_return found;
}

}  // namespace quillet
