#include "whisper/transcribe.hpp"

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "core/fs.hpp"
#include "models/files.hpp"
#include "whisper/decode.hpp"
#include "whisper/events.hpp"
#include "whisper/recognizer.hpp"
#include "whisper/recognizer_threads.hpp"

namespace quillet {

Result<std::filesystem::path> downloaded_model_path(const std::filesystem::path& data_dir,
                                                    const ModelInfo& row) {
  auto p = model_file_path(data_dir, row);
  if (!regular_file(p)) return model_not_downloaded(row);
  return p;
}

rt::Task<Result<std::vector<Word>>> transcribe_audio(std::shared_ptr<WhisperEngine> engine,
                                                     TranscribeRequest req, std::filesystem::path model_path,
                                                     double duration_sec, StartedDecode decode) {
  auto samples = co_await finish_decode(std::move(decode), duration_sec, req.channel);
  if (!samples) co_return std::move(samples).error();

  WhisperRun run{std::move(*samples),
                 req.model_id,
                 std::move(model_path),
                 req.language,
                 req.translate,
                 engine,
                 std::make_shared<Channel>(req.channel)};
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
  auto words = co_await rt::run_blocking_on(thread->executor(), [&run]() -> Result<std::vector<Word>> {
    try {
      return run_whisper(std::move(run));
    } catch (const std::exception& e) {
      return AppError::other(std::string("The transcription task failed: ") + e.what());
    }
  });
  if (!words) co_return words;
  send_transcribe_event(req.channel, TranscribeEvent::done(*words, duration_sec));
  co_return words;
}

}  // namespace quillet
