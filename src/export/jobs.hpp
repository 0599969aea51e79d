#pragma once

// Frame-push export jobs: one ffmpeg per job overlays raw RGBA frames, pushed one at a
// time by the interface, on the scaled and padded source video. A push carries the whole
// frame, or after a whole one only bands, rectangles of it: the rest of that frame is the
// frame before it, so mostly unchanged frames cross as a few small pieces. A push may name
// its frame's number; numbered pushes are written in number order, so several can travel
// at once, a few frames ahead at most.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "base/cancel.hpp"
#include "base/child_process.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "export/output_file.hpp"
#include "media/tool_output.hpp"

namespace quillet {

struct ExportRequest {
  std::string source_path;
  std::string output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t total_frames = 0;
  bool copy_audio = false;
  std::uint32_t bitrate = 0;
  static constexpr std::string_view kRecordName = "struct ExportRequest";
  static constexpr auto keys() {
    using R = ExportRequest;
    return std::tuple(arg("sourcePath", &R::source_path), arg("outputPath", &R::output_path),
                      arg("width", &R::width), arg("height", &R::height),
                      arg("totalFrames", &R::total_frames), arg("copyAudio", &R::copy_audio),
                      arg("bitrate", &R::bitrate));
  }
};

// The rectangle a pushed band replaces: `rows` rows from row `top`, and in each `cols`
// pixels from column `left`; no `cols`, the whole width.
struct FrameBand {
  std::uint32_t top = 0;
  std::uint32_t rows = 0;
  std::uint32_t left = 0;
  std::optional<std::uint32_t> cols{};
};

// Built with named members by start_export_job; the rest start empty.
struct ExportJob {
  // What ffmpeg writes until the finish; first, so it is removed only after ffmpeg is gone.
  std::unique_ptr<StagedWrite> partial;
  Child child;
  // Set by export_cancel, or by a cancel of the start's run; it ends ffmpeg at once, so a
  // write or the finish's wait that it interrupts returns straight away.
  CancelHandle cancel;
  CancelToken::Hook kill_on_cancel{};
  std::string run_id;  // the start's run, which a cancel may name instead of the job
  // Held through this job's writes and its finish; other jobs never wait for it.
  rt::AsyncMutex lock{};
  // export_finish has begun: later pushes and finishes are refused.
  std::atomic<bool> finishing{false};
  // The finish has passed its last cancel check and places the file: a cancel comes too late.
  // Under the jobs' lock, as the cancel's flag is set.
  bool placing = false;
  std::optional<Pipe> stdin;  // gone once a push met a broken pipe
  media::StderrDrain stderr_text;
  // ffmpeg's progress lines, whose last one tells where the output ended.
  media::StderrDrain progress_text;
  std::string output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frames_written = 0;
  // How long the export should come out: the source or the frames, whichever is
  // shorter; not a number when the source could not be probed.
  double expected_sec = 0;
  // The last two frames, `frames[last]` the one written last: the pixels bands leave out
  // come from it. Two, so that a frame whose pages the pipe may still hold is never changed
  // while spliced frames are read. `changed` is where the two differ, as rectangles.
  std::string frames[2]{};
  int last = 0;
  std::vector<FrameBand> changed{};
  // Frames are spliced into the pipe (its pages lent, not copied): only when a frame is at
  // least the pipe's size, so the frame before is read whole once the next is in.
  bool splice = false;
  // Numbered pushes waiting for the frames before theirs, and the numbers each carries:
  // its first and how many.
  std::vector<std::function<void()>> waiting{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> numbers_waiting{};
};

struct FramePushResult {
  std::uint32_t frames_written = 0;
  bool accepting = false;
};

std::vector<std::string> frame_export_ffmpeg_args(const ExportRequest& req);
// What a frame export's request must hold before anything reaches the disk.
Status check_frame_export_request(const ExportRequest& req);

// The job id of the started encoder. `cancel` (the start's run handle, kept by the job)
// ends the job at any stage; none gives it one that only export_cancel sets.
rt::Task<Result<std::string>> start_export_job(AppState& state, const ExportRequest& req,
                                               CancelHandle cancel = nullptr, std::string run_id = {});
// Writes one frame: `body` is the whole frame, or with bands (from the top down, no row in
// two) only their rectangles, row after row, one band after the other. With `frame_bands`,
// several frames of bands follow one another, the first frame_bands[0] bands the first's.
// With a `number` (from 0), the frames wait until the frames before them are written. A push
// that does not fit the job is refused as it arrives.
rt::Task<Result<FramePushResult>> push_export_frame(AppState& state, const std::string& job_id,
                                                    std::string body, std::vector<FrameBand> bands = {},
                                                    std::optional<std::uint32_t> number = std::nullopt,
                                                    std::vector<std::uint32_t> frame_bands = {});
// The job stays registered until its file is in place, so a cancel during the finish
// stops it: the file is not written and the finish fails with Cancelled.
rt::Task<Result<std::string>> finish_export_job(AppState& state, const std::string& job_id);
// Whether `name` has the form of a job's key ("export-" and a number), which no run id has.
bool is_export_job_key(std::string_view name);
// The job under the key `name`, or for a name of another form the one whose start ran
// under that run id.
rt::Task<void> cancel_export_job(AppState& state, const std::string& name);

// At the end: how many numbered pushes wait for their turn, over every job, and the
// cancel of every job still running.
rt::Task<std::size_t> waiting_push_count(AppState& state);
rt::Task<void> cancel_all_export_jobs(AppState& state);

}  // namespace quillet
