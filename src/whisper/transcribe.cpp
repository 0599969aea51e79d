#include "whisper/transcribe.hpp"

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "app/dirs.hpp"
#include "base/fs.hpp"
#include "media/probe.hpp"
#include "models/files.hpp"
#include "whisper/decode.hpp"
#include "whisper/events.hpp"
#include "whisper/recognizer.hpp"
#include "whisper/recognizer_threads.hpp"

namespace quillet {

namespace {

// The model file of a catalogue row, or "The {label} model has not been downloaded yet."
Result<std::filesystem::path> downloaded_model_path(const std::filesystem::path& data_dir,
                                                    const ModelInfo& row) {
  auto p = model_file_path(data_dir, row);
  if (!regular_file(p)) return model_not_downloaded(row);
  return p;
}

}  // namespace

rt::Task<Result<std::vector<Word>>> transcribe_audio(std::shared_ptr<WhisperEngine> engine,
                                                     TranscribeRequest req, std::filesystem::path model_path,
                                                     double duration_sec, StartedDecode decode,
                                                     CancelHandle cancel) {
  if (!cancel) cancel = std::make_shared<CancelToken>();
  auto samples = co_await finish_decode(std::move(decode), duration_sec, req.channel, cancel);
  if (!samples) co_return std::move(samples).error();

  WhisperRun run{std::move(*samples),
                 req.model_id,
                 std::move(model_path),
                 req.language,
                 req.translate,
                 engine,
                 std::make_shared<Channel>(req.channel)};
  run.cancel = cancel;
  // The run stays in this frame and is moved on from the recogniser's thread: a lambda that
  // owns it by value is destroyed twice by GCC 12's coroutine lowering.
  std::optional<RecognizerThread> thread;
  std::string no_thread;
  try {
    thread.emplace();
  } catch (const std::system_error& e) {
    no_thread = e.what();
  }
  if (!thread) co_return AppError::other("The transcription task failed: " + no_thread);
  auto recognise = [&run]() -> Result<std::vector<Word>> {
    try {
      return run_whisper(std::move(run));
    } catch (const std::exception& e) {
      return AppError::other(std::string("The transcription task failed: ") + e.what());
    }
  };
  auto words = co_await rt::run_blocking_on(thread->executor(), std::move(recognise));
  if (!words) co_return words;
  send_transcribe_event(req.channel, TranscribeEvent::done(*words, duration_sec));
  co_return words;
}

rt::Task<Result<std::vector<Word>>> transcribe_video(std::shared_ptr<WhisperEngine> engine,
                                                     TranscribeRequest req, CancelHandle cancel) {
  if (!cancel) cancel = std::make_shared<CancelToken>();
  auto dir = app_data_dir();
  if (!dir) co_return std::move(dir).error();
  auto row = find_model(req.model_id);
  if (!row) co_return std::move(row).error();
  auto model_path = downloaded_model_path(*dir, **row);
  if (!model_path) co_return std::move(model_path).error();

  // ffmpeg starts before the probe, so the two programs' start-up times overlap; a failed
  // start is reported only after the probe's checks, and an unused decode is ended.
  auto started = start_decode(req.path);
  auto info = co_await probe_media_file(req.path);
  if (!info) co_return std::move(info).error();
  if (!info->has_audio) co_return AppError::no_audio_track();
  if (!started) co_return std::move(started).error();
  if (cancel->cancelled()) co_return AppError::cancelled();
  if (info->duration_sec > MAX_AUDIO_SEC) co_return audio_too_long();

  co_return co_await transcribe_audio(std::move(engine), std::move(req), std::move(*model_path),
                                      info->duration_sec, std::move(*started), std::move(cancel));
}

}  // namespace quillet
