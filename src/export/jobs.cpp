#include "export/jobs.hpp"

#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "app/frame_trace.hpp"
#include "app/sidecar.hpp"
#include "base/fs.hpp"
#include "base/utf8.hpp"
#include "export/encode_args.hpp"
#include "export/plan.hpp"
#include "export/request_checks.hpp"
#include "media/probe.hpp"

namespace quillet {

namespace fs = std::filesystem;

std::vector<std::string> frame_export_ffmpeg_args(const ExportRequest& req) {
  std::string w = std::to_string(req.width), h = std::to_string(req.height);
  // The RGBA frames are turned into YUV with the BT.709 matrix the output is tagged with;
  // the automatic conversion would use BT.601 and shift the caption colours.
  std::string graph =
      "[0:v]scale=" + w + ":" + h + ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
      ":(ow-iw)/2:(oh-ih)/2[bg];[1:v]scale=out_color_matrix=bt709:out_range=tv,format=yuva420p[fg];"
      "[bg][fg]overlay=0:0:shortest=1,format=yuv420p[v]";
  auto a = media::user_file_input(req.source_path, media::Tool::Ffmpeg);
  a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", "rgba", "-s", w + "x" + h, "-r", "30", "-i", "pipe:0",
                     "-filter_complex", graph, "-map", "[v]", "-map", "0:a:0?"});
  auto enc = export_encode_args(req.bitrate, req.copy_audio);
  a.insert(a.end(), enc.begin(), enc.end());
  // Where the output ended, told once at the end: the finish checks the export's length by
  // it without reading the file again.
  a.insert(a.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-stats_period", "86400", "-y"});
  auto out = media::mp4_output(req.output_path);
  a.insert(a.end(), out.begin(), out.end());
  return a;
}

Status check_frame_export_request(const ExportRequest& req) {
  if (auto st = check_export_paths(req.source_path, req.output_path); !st) return st;
  if (req.total_frames == 0) return AppError::other("Nothing to export \u2014 there are no frames.");
  return check_export_size(req.width, req.height);
}

namespace {

// The second frame is built in memory of its own, a copy of the first. Faulted in while the
// page still draws the first frame, that copy does not wait on the kernel for each page:
// tens of milliseconds on the road to the encoder's second frame. The first frame is moved
// into `frames[1]`, so the second is built in `frames[0]`; left empty, it still tells that
// no whole frame has come.
void prepare_second_frame(const std::shared_ptr<ExportJob>& job, std::uint64_t bytes) {
  rt::spawn([](std::shared_ptr<ExportJob> job, std::size_t bytes) -> rt::Task<void> {
    auto make_spare = [bytes] {
      std::string s(bytes, '\0');
      s.clear();
      return s;
    };
    std::string spare = co_await rt::run_blocking(std::move(make_spare));
    auto guard = co_await job->lock.lock();
    std::string& slot = job->frames[0];
    if (slot.empty() && slot.capacity() < bytes) slot = std::move(spare);
  }(job, static_cast<std::size_t>(bytes)));
}

}  // namespace

// GCC 12 pairs Asio's allocation of this large coroutine frame with the wrong delete; the
// allocation and release do match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
rt::Task<Result<std::string>> start_export_job(AppState& state, const ExportRequest& req, CancelHandle cancel,
                                               std::string run_id) {
  if (!cancel) cancel = std::make_shared<CancelToken>();
  if (auto st = check_frame_export_request(req); !st) co_return std::move(st).error();
  if (auto st = prepare_export_output(req.source_path, req.output_path); !st) co_return std::move(st).error();
  trace_frame_step("start", 0);
  auto cmd = ffmpeg_command();
  if (!cmd) co_return std::move(cmd).error();
  // ffmpeg writes a temporary file; the output is replaced only by a finished export.
  auto stage = [&req] { return stage_export_output(req.output_path); };
  auto staged = co_await rt::run_blocking(std::move(stage));
  if (!staged) co_return std::move(staged).error();
  auto partial = std::make_unique<StagedWrite>(std::move(*staged));
  ExportRequest encode = req;
  encode.output_path = partial->path();
  cmd->args(frame_export_ffmpeg_args(encode))
      .std_in(Stdio::Piped)
      .std_out(Stdio::Piped)
      .std_err(Stdio::Piped);
  auto child = cmd->start();
  if (!child) co_return std::move(child).error();
  if (!child->stdin_pipe) co_return AppError::other("Could not open the encoder's input");
  // The default 64 KiB pipe makes every frame cross in many small writes.
  const int pipe_fd = child->stdin_pipe->native_handle();
  ::fcntl(pipe_fd, F_SETPIPE_SZ, 1 << 20);
  const int pipe_size = ::fcntl(pipe_fd, F_GETPIPE_SZ);
  const std::uint64_t frame_bytes = std::uint64_t{req.width} * req.height * 4;
  auto err = media::stderr_pipe_or_error(child->stderr_pipe);
  if (!err) co_return std::move(err).error();
  auto progress = media::progress_reader_or_error(child->stdout_pipe);
  if (!progress) co_return std::move(progress).error();

  std::optional<Pipe> in = std::move(child->stdin_pipe);
  child->stdin_pipe.reset();
  std::shared_ptr<ExportJob> job(new ExportJob{
      .partial = std::move(partial),
      .child = std::move(*child),
      .cancel = std::move(cancel),
      .run_id = std::move(run_id),
      .stdin = std::move(in),
      .stderr_text = media::start_stderr_drain(std::move(*err)),
      .progress_text = media::start_stderr_drain(std::move(*progress)),
      .output_path = req.output_path,
      .width = req.width,
      .height = req.height,
      .expected_sec = std::nan(""),
      .splice = pipe_size > 0 && frame_bytes >= static_cast<std::uint64_t>(pipe_size),
  });
  // Made once the job holds the child, whose address the hook keeps.
  job->kill_on_cancel = job->cancel->on_cancel([&c = job->child] { (void)c.send_kill(); });
  prepare_second_frame(job, frame_bytes);
  // Probed while ffmpeg starts up, which takes longer.
  trace_frame_step("spawned", 0);
  auto source = co_await probe_media_file(req.source_path);
  trace_frame_step("probed", 0);
  const bool refused = !source && is_unreadable_video(source.error());
  if (source) job->expected_sec = std::min(source->duration_sec, req.total_frames / 30.0);
  std::string id;
  if (!refused) {
    // Looked at under the jobs' lock, where a cancel looks for the job once it has set the
    // flag: either the cancel is seen here, or it finds the job.
    std::lock_guard lk(state.exports_mutex);
    if (!job->cancel->cancelled()) {
      id = "export-" + std::to_string(state.next_export_id.fetch_add(1, std::memory_order_relaxed));
      state.exports.emplace(id, job);
    }
  }
  if (id.empty()) {
    job->stdin.reset();
    if (job->child.send_kill()) (void)co_await job->child.wait();
    if (refused) co_return std::move(source).error();
    co_return AppError::cancelled();
  }
  co_return id;
}
#pragma GCC diagnostic pop

namespace {

// The output time of ffmpeg's last progress report, in seconds.
std::optional<double> last_out_time_sec(std::string_view progress) {
  constexpr std::string_view key = "out_time_us=";
  std::optional<double> last;
  for (std::size_t at = progress.find(key); at != std::string_view::npos; at = progress.find(key, at + 1)) {
    std::string_view rest = progress.substr(at + key.size());
    if (auto us = media::parse_decimal(rest.substr(0, rest.find_first_of("\r\n")))) last = *us / 1e6;
  }
  return last;
}

// Lets every waiting push look again whether its turn has come.
void wake_waiting(ExportJob& job) {
  for (auto& resume : std::exchange(job.waiting, {})) resume();
}

// Gives up the job's lock until its next wake_waiting; the caller locks again.
rt::Task<void> wait_for_turn(ExportJob& job, rt::AsyncMutex::Guard& guard) {
  auto start = [&](auto handler) {
    job.waiting.push_back(rt::resumer(std::move(handler)));
    guard.release();
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(start), asio::use_awaitable);
}

// A band's width in pixels: the frame's when it names no columns.
std::uint32_t band_cols(const ExportJob& job, const FrameBand& band) { return band.cols.value_or(job.width); }

// Copies `rows` rows of `bytes` each, from rows `from_stride` bytes apart to rows
// `to_stride` apart: at once when both are whole rows.
void copy_rows(const char* from, std::size_t from_stride, char* to, std::size_t to_stride, std::size_t bytes,
               std::size_t rows) {
  if (bytes == from_stride && bytes == to_stride) {
    std::copy_n(from, bytes * rows, to);
    return;
  }
  for (std::size_t y = 0; y < rows; ++y) std::copy_n(from + y * from_stride, bytes, to + y * to_stride);
}

// Makes the frame after the last one written: `whole`, or with no whole frame the last one
// with the bands' rectangles, row after row in `pixels`, in their place. It is built in the
// other of the two frames, brought up to the last one first where the two differ.
const std::string& next_frame(ExportJob& job, std::string* whole, std::string_view pixels,
                              std::span<const FrameBand> bands) {
  const std::size_t stride = static_cast<std::size_t>(job.width) * 4;
  const auto corner = [&](const FrameBand& band) { return band.top * stride + std::size_t{band.left} * 4; };
  const std::string& last = job.frames[job.last];
  std::string& next = job.frames[1 - job.last];
  if (whole) {
    next = std::move(*whole);
    job.changed = {{.top = 0, .rows = job.height, .left = 0, .cols = job.width}};
  } else {
    if (next.size() != last.size()) {
      next = last;
    } else {
      for (const FrameBand& band : job.changed)
        copy_rows(last.data() + corner(band), stride, next.data() + corner(band), stride,
                  std::size_t{band_cols(job, band)} * 4, band.rows);
    }
    std::size_t taken = 0;
    for (const FrameBand& band : bands) {
      const std::size_t bytes = std::size_t{band_cols(job, band)} * 4;
      copy_rows(pixels.data() + taken, bytes, next.data() + corner(band), stride, bytes, band.rows);
      taken += bytes * band.rows;
    }
    job.changed.assign(bands.begin(), bands.end());
  }
  job.last = 1 - job.last;
  return next;
}

// Lends the frame's pages to the pipe; the reader copies them out. The frame must not
// change until it has been read, which the job's two frames see to.
rt::Task<std::tuple<asio::error_code, std::size_t>> splice_into(Pipe& pipe, const std::string& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    iovec part{const_cast<char*>(frame.data()) + done, frame.size() - done};
    ssize_t n = ::vmsplice(pipe.native_handle(), &part, 1, SPLICE_F_NONBLOCK);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno == EAGAIN) {
      auto [ec] = co_await pipe.async_wait(Pipe::wait_write, rt::use_nothrow);
      if (ec) co_return std::tuple{ec, done};
    } else if (errno != EINTR) {
      co_return std::tuple{asio::error_code(errno, asio::system_category()), done};
    }
  }
  co_return std::tuple{asio::error_code(), done};
}

}  // namespace

namespace {

// The bytes the bands' rectangles take, or why they do not fit the job's frame.
Result<std::uint64_t> band_bytes(const ExportJob& job, std::span<const FrameBand> bands) {
  std::uint64_t below = 0, pixels = 0;
  for (const FrameBand& band : bands) {
    const std::uint32_t cols = band_cols(job, band);
    // An empty band would only repeat the frame before it.
    if (band.rows == 0) return AppError::other("A band needs at least one row");
    if (cols == 0) return AppError::other("A band needs at least one column");
    if (static_cast<std::uint64_t>(band.top) + band.rows > job.height)
      return AppError::other("A band of " + std::to_string(band.rows) + " rows from row " +
                             std::to_string(band.top) + " does not fit a frame of " +
                             std::to_string(job.height) + " rows");
    if (static_cast<std::uint64_t>(band.left) + cols > job.width)
      return AppError::other("A band of " + std::to_string(cols) + " columns from column " +
                             std::to_string(band.left) + " does not fit a frame of " +
                             std::to_string(job.width) + " columns");
    if (band.top < below) return AppError::other("Bands must go down the frame without overlapping");
    below = band.top + band.rows;
    pixels += std::uint64_t{band.rows} * cols;
  }
  return pixels * 4;
}

// Whether one frame's body and bands fit the job's frame; checked as it arrives, before it
// waits for its turn.
Status check_push_shape(const ExportJob& job, std::size_t body, std::span<const FrameBand> bands) {
  const std::uint64_t stride = static_cast<std::uint64_t>(job.width) * 4;
  const std::uint64_t expected = stride * job.height;
  if (bands.empty()) {
    if (body == expected) return {};
    return AppError::other("Frame is " + std::to_string(body) + " bytes but " + std::to_string(job.width) +
                           "x" + std::to_string(job.height) + " RGBA needs " + std::to_string(expected));
  }
  auto needed = band_bytes(job, bands);
  if (!needed) return std::move(needed).error();
  if (body == *needed) return {};
  std::uint64_t rows = 0;
  bool same_cols = true;
  for (const FrameBand& band : bands) {
    rows += band.rows;
    same_cols = same_cols && band_cols(job, band) == band_cols(job, bands.front());
  }
  return AppError::other(
      "Band is " + std::to_string(body) + " bytes but " +
      (same_cols ? std::to_string(rows) + " rows of " + std::to_string(band_cols(job, bands.front()))
                 : "its " + std::to_string(*needed / 4)) +
      " RGBA pixels need " + std::to_string(*needed));
}

// One frame of a push: its bands (none for a whole frame) and its bytes of the body.
struct PushedFrame {
  std::span<const FrameBand> bands;
  std::string_view pixels;
};

// The push's frames: one, or with `frame_bands` as many as it counts, each with its bands
// and its bytes of the body, which the frames must take up exactly.
Result<std::vector<PushedFrame>> split_push(const ExportJob& job, const std::string& body,
                                            const std::vector<FrameBand>& bands,
                                            const std::vector<std::uint32_t>& frame_bands) {
  if (frame_bands.empty()) {
    if (auto st = check_push_shape(job, body.size(), bands); !st) return std::move(st).error();
    return std::vector<PushedFrame>{{bands, body}};
  }
  if (frame_bands.size() > kFramesPerPush)
    return AppError::other("A push carries " + std::to_string(kFramesPerPush) + " frames at most");
  const auto miscounted = [] {
    return AppError::other("x-frame-bands must give every frame at least one band, and count every band");
  };
  std::vector<PushedFrame> frames;
  std::size_t band = 0, taken = 0;
  for (std::uint32_t count : frame_bands) {
    if (count == 0 || count > bands.size() - band) return miscounted();
    std::span<const FrameBand> own(bands.data() + band, count);
    auto needed = band_bytes(job, own);
    if (!needed) return std::move(needed).error();
    if (*needed > body.size() - taken)
      return AppError::other("The frames' bands need more than the push's " + std::to_string(body.size()) +
                             " bytes");
    frames.push_back({own, std::string_view(body).substr(taken, *needed)});
    band += count, taken += *needed;
  }
  if (band != bands.size()) return miscounted();
  if (taken != body.size())
    return AppError::other("The frames' bands need " + std::to_string(taken) + " bytes but the push is " +
                           std::to_string(body.size()));
  // A few frames that changed little: never more than one whole frame waits in a push.
  if (taken > std::uint64_t{job.width} * 4 * job.height)
    return AppError::other("A push of several frames carries one frame's bytes at most");
  return frames;
}

AppError band_without_whole_frame() {
  return AppError::other("The first frame must be pushed whole: bands only change a frame before them");
}

// Where a numbered push may wait: its frames ahead of the next frame to write by this many
// at most, none of them in another waiting push, and a few pushes at once, so the frames held
// in memory stay few. Twice the pushes the page sends at once, so a page a little behind its
// replies is never refused.
constexpr std::uint32_t kMostPushesWaiting = 2 * kFramePushesInFlight;
constexpr std::uint32_t kMostFramesAhead = kMostPushesWaiting * kFramesPerPush;

Status check_number(const ExportJob& job, std::uint32_t number, std::uint32_t count, bool whole) {
  if (number < job.frames_written)
    return AppError::other("Frame " + std::to_string(number) + " was already written");
  const std::uint64_t last = std::uint64_t{number} + count - 1;
  if (last - job.frames_written > kMostFramesAhead)
    return AppError::other("Frame " + std::to_string(last) +
                           " is too far ahead: the next frame to write is " +
                           std::to_string(job.frames_written));
  for (auto [first, n] : job.numbers_waiting) {
    if (first <= last && number < std::uint64_t{first} + n)
      return AppError::other("Frame " + std::to_string(std::max(first, number)) +
                             " is already waiting for its turn");
  }
  if (!whole && number == 0) return band_without_whole_frame();
  // The next frame to write never waits, so it always goes.
  if (number > job.frames_written && job.numbers_waiting.size() >= kMostPushesWaiting)
    return AppError::other("Frame " + std::to_string(number) + " must wait: " +
                           std::to_string(kMostPushesWaiting) + " pushes already wait for their turn");
  return {};
}

}  // namespace

namespace {

std::shared_ptr<ExportJob> find_job(AppState& state, const std::string& job_id) {
  std::lock_guard lk(state.exports_mutex);
  auto it = state.exports.find(job_id);
  return it == state.exports.end() ? nullptr : it->second;
}

void forget_job(AppState& state, const std::string& job_id, const std::shared_ptr<ExportJob>& job) {
  std::lock_guard lk(state.exports_mutex);
  if (auto it = state.exports.find(job_id); it != state.exports.end() && it->second == job)
    state.exports.erase(it);
}

AppError no_longer_running() { return AppError::other("That export is no longer running."); }

}  // namespace

rt::Task<Result<FramePushResult>> push_export_frame(AppState& state, const std::string& job_id,
                                                    std::string body, std::vector<FrameBand> bands,
                                                    std::optional<std::uint32_t> number,
                                                    std::vector<std::uint32_t> frame_bands) {
  std::shared_ptr<ExportJob> held = find_job(state, job_id);
  if (!held) co_return no_longer_running();
  ExportJob& job = *held;
  // Refused at once rather than behind the finish's or the cancel's hold of the job.
  if (job.cancel->cancelled()) co_return AppError::cancelled();
  if (job.finishing) co_return no_longer_running();
  auto guard = co_await job.lock.lock();
  if (job.cancel->cancelled()) co_return AppError::cancelled();
  if (job.finishing) co_return no_longer_running();
  const bool whole = bands.empty();
  auto frames = split_push(job, body, bands, frame_bands);
  if (!frames) co_return std::move(frames).error();
  const auto count = static_cast<std::uint32_t>(frames->size());
  if (number && job.stdin) {
    if (auto st = check_number(job, *number, count, whole); !st) co_return std::move(st).error();
  }
  // Pushes can overtake one another on their way here: a numbered one waits for its turn.
  if (number && job.stdin && *number > job.frames_written) {
    job.numbers_waiting.emplace_back(*number, count);
    do {
      co_await wait_for_turn(job, guard);
      guard = co_await job.lock.lock();
    } while (!job.cancel->cancelled() && !job.finishing && job.stdin && *number > job.frames_written);
    std::erase_if(job.numbers_waiting, [&](const auto& w) { return w.first == *number; });
    if (job.cancel->cancelled()) co_return AppError::cancelled();
    if (job.finishing) co_return no_longer_running();
  }
  const std::uint64_t expected = std::uint64_t{job.width} * 4 * job.height;
  if (!job.stdin) co_return FramePushResult{job.frames_written, false};
  if (number && *number < job.frames_written)
    co_return AppError::other("Frame " + std::to_string(*number) + " was already written");
  if (!whole && job.frames[job.last].empty()) co_return band_without_whole_frame();
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::optional<std::uint32_t> at = number ? std::optional(*number + k) : std::nullopt;
    // It goes to the pipe as it is, waiting whenever ffmpeg has not read enough yet.
    const PushedFrame& part = (*frames)[k];
    const std::string& frame = next_frame(job, whole ? &body : nullptr, part.pixels, part.bands);
    trace_frame_step("applied", at);
    auto [ec, n] = job.splice ? co_await splice_into(*job.stdin, frame)
                              : co_await asio::async_write(*job.stdin, asio::buffer(frame), rt::use_nothrow);
    trace_frame_step("written", at);
    // A cancel ends ffmpeg, which breaks the pipe under the write.
    if (job.cancel->cancelled()) {
      wake_waiting(job);
      co_return AppError::cancelled();
    }
    if (!ec && n == expected) {
      ++job.frames_written;
      continue;
    }
    wake_waiting(job);
    if (ec == asio::error::broken_pipe) {
      job.stdin.reset();
      co_return FramePushResult{job.frames_written, false};
    }
    std::string text = media::strict_error_text(co_await job.stderr_text.text());
    if (text.empty()) text = ec ? error_from_io(ec).text : "failed to write whole buffer";
    co_return AppError::sidecar("ffmpeg", text);
  }
  wake_waiting(job);
  co_return FramePushResult{job.frames_written, true};
}

rt::Task<Result<std::string>> finish_export_job(AppState& state, const std::string& job_id) {
  std::shared_ptr<ExportJob> held;
  {
    std::lock_guard lk(state.exports_mutex);
    auto it = state.exports.find(job_id);
    if (it == state.exports.end() || it->second->finishing) co_return no_longer_running();
    held = it->second;
    held->finishing = true;
  }
  ExportJob& job = *held;
  auto guard = co_await job.lock.lock();
  wake_waiting(job);
  // Whatever happens from here, the job is over once this returns.
  struct Forget {
    AppState& state;
    const std::string& id;
    const std::shared_ptr<ExportJob>& job;
    ~Forget() { forget_job(state, id, job); }
  } forget{state, job_id, held};

  job.stdin.reset();  // end of input: ffmpeg completes the file
  trace_frame_step("finish", job.frames_written);
  auto status = co_await job.child.wait();
  trace_frame_step("exited", job.frames_written);
  if (job.cancel->cancelled()) {
    job.partial->discard();
    co_return AppError::cancelled();
  }
  if (!status) co_return std::move(status).error();
  if (status->success()) {
    if (auto encoded = last_out_time_sec(co_await job.progress_text.text())) {
      if (auto st = check_encoded_length(job.expected_sec, *encoded); !st) co_return std::move(st).error();
    }
    // Decided under the jobs' lock, where a cancel sets its flag: a later cancel leaves the file.
    bool cancelled = false;
    {
      std::lock_guard lk(state.exports_mutex);
      cancelled = job.cancel->cancelled();
      job.placing = !cancelled;
    }
    if (cancelled) {
      job.partial->discard();
      co_return AppError::cancelled();
    }
    if (auto st = place_export_output(*job.partial); !st) co_return std::move(st).error();
    trace_frame_step("finished", job.frames_written);
    co_return utf8_lossy(job.output_path);
  }
  std::string text = media::strict_error_text(co_await job.stderr_text.text());
  job.partial->discard();
  if (text.empty()) text = "exited with " + status->to_string();
  co_return AppError::sidecar("ffmpeg", text);
}

bool is_export_job_key(std::string_view name) {
  constexpr std::string_view head = "export-";
  if (!name.starts_with(head) || name.size() == head.size()) return false;
  return std::all_of(name.begin() + head.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

rt::Task<void> cancel_export_job(AppState& state, const std::string& name) {
  std::shared_ptr<ExportJob> held;
  std::string id;
  {
    std::lock_guard lk(state.exports_mutex);
    if (is_export_job_key(name)) {
      if (auto it = state.exports.find(name); it != state.exports.end()) held = it->second, id = name;
    } else {
      for (const auto& [key, job] : state.exports)
        if (!job->run_id.empty() && job->run_id == name) {
          held = job, id = key;
          break;
        }
    }
    if (!held || held->placing) co_return;
    // Under the lock, where the start registers the job and the finish decides to place it.
    // It ends ffmpeg at once, so a write or a finish in progress returns.
    held->cancel->cancel();
  }
  ExportJob& job = *held;
  auto guard = co_await job.lock.lock();
  wake_waiting(job);
  forget_job(state, id, held);
  if (!job.child.reaped() && job.child.send_kill()) (void)co_await job.child.wait();
  job.partial->discard();
}

rt::Task<std::size_t> waiting_push_count(AppState& state) {
  std::vector<std::shared_ptr<ExportJob>> jobs;
  {
    std::lock_guard lk(state.exports_mutex);
    for (const auto& [id, job] : state.exports) jobs.push_back(job);
  }
  std::size_t n = 0;
  for (const auto& job : jobs) {
    auto guard = co_await job->lock.lock();
    n += job->waiting.size();
  }
  co_return n;
}

rt::Task<void> cancel_all_export_jobs(AppState& state) {
  std::vector<std::string> ids;
  {
    std::lock_guard lk(state.exports_mutex);
    for (const auto& [id, job] : state.exports) ids.push_back(id);
  }
  for (const auto& id : ids) co_await cancel_export_job(state, id);
}

}  // namespace quillet
