// The speech commands: transcribe, its cancellation and dropping the cached model.
#include "whisper/commands.hpp"

#include <array>

#include "core/fs.hpp"
#include "whisper/transcribe.hpp"

namespace quillet {

namespace {

rt::Task<Result<Json>> transcribe(AppState& state, TranscribeRequest req) {
  if (auto st = check_request_path(req.path); !st) co_return std::move(st).error();
  auto words = co_await transcribe_video(state.engine, std::move(req));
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
