// The speech commands: transcribe and unload_model (cancel_transcription lives in the
// dispatcher).
#include "core/commands.hpp"

#include "core/dirs.hpp"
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

  // The media probe comes next; until it is in this build the command stops here.
  (void)state;
  co_return not_available("transcribe");
}

Result<Json> unload_model(AppState& state, const Args&) {
  state.engine->unload();
  return Json("null");
}

}  // namespace quillet::commands
