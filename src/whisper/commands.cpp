// The speech commands: transcribe, its cancellation and dropping the cached model.
#include "whisper/commands.hpp"

#include <array>

#include "core/dirs.hpp"
#include "media/probe.hpp"
#include "whisper/transcribe.hpp"

namespace quillet {

namespace {

rt::Task<Result<Json>> transcribe(AppState& state, TranscribeRequest req) {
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

  auto words = co_await transcribe_audio(state.engine, std::move(req), *model_path, info->duration_sec,
                                         std::move(*started));
  if (!words) co_return std::move(words).error();
  co_return serialize_words(*words);
}

Result<Json> cancel_transcription(AppState& state, const NoArgs&) {
  state.engine->cancel();
  return json_answer(nullptr);
}

Result<Json> unload_model(AppState& state, const NoArgs&) {
  state.engine->unload();
  return json_answer(nullptr);
}

constexpr std::array kCommands = {
    task<transcribe>("transcribe"),
    now<cancel_transcription>("cancel_transcription"),
    now<unload_model>("unload_model"),
};

}  // namespace

CommandTable whisper_commands() { return kCommands; }

}  // namespace quillet
