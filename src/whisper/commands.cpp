// The speech commands: transcribe and unload_model (cancel_transcription lives in the
// dispatcher).
#include "core/commands.hpp"

#include "core/dirs.hpp"
#include "media/probe.hpp"
#include "whisper/transcribe.hpp"

namespace quillet::commands {

rt::Task<Result<Json>> transcribe(AppState& state, Args a) {
  auto path = a.string("path");
  if (!path) co_return std::move(path).error();
  auto model_id = a.string("modelId");
  if (!model_id) co_return std::move(model_id).error();
  auto language = a.optional_string("language");
  if (!language) co_return std::move(language).error();
  auto translate = a.boolean("translate");
  if (!translate) co_return std::move(translate).error();
  auto channel = a.channel("onEvent");
  if (!channel) co_return std::move(channel).error();

  auto dir = app_data_dir();
  if (!dir) co_return std::move(dir).error();
  auto row = find_model(*model_id);
  if (!row) co_return std::move(row).error();
  auto model_path = downloaded_model_path(*dir, **row);
  if (!model_path) co_return std::move(model_path).error();

  auto info = co_await probe_media_file(*path);
  if (!info) co_return std::move(info).error();
  if (!info->has_audio) co_return AppError::no_audio_track();

  TranscribeRequest req{*path, *model_id, *language, *translate, *channel};
  auto words = co_await transcribe_audio(state.engine, std::move(req), *model_path, info->duration_sec);
  if (!words) co_return std::move(words).error();
  co_return serialize_words(*words);
}

Result<Json> unload_model(AppState& state, const Args&) {
  state.engine->unload();
  return Json("null");
}

}  // namespace quillet::commands
