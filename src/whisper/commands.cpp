// The speech commands: transcribe, its cancellation and dropping the cached model.
#include "whisper/commands.hpp"

#include <array>
#include <optional>

#include "base/fs.hpp"
#include "whisper/transcribe.hpp"

namespace quillet {

namespace {

struct CancelArgs {
  std::optional<std::string> run_id;
  static constexpr auto keys() { return std::tuple(arg("runId", &CancelArgs::run_id)); }
};

rt::Task<Result<JsonText>> transcribe(AppState& state, TranscribeRequest req, CancelHandle cancel) {
  if (auto st = check_request_path(req.path); !st) co_return std::move(st).error();
  auto words = co_await transcribe_video(state.engine, std::move(req), std::move(cancel));
  if (!words) co_return std::move(words).error();
  co_return serialize_words(*words);
}

// The run the call names; without a name, the transcription that started last.
Result<JsonText> cancel_transcription(AppState& state, const CancelArgs& a) {
  if (a.run_id)
    state.runs.cancel(*a.run_id, {"transcribe"});
  else
    state.runs.cancel_latest("transcribe");
  return json_answer(nullptr);
}

Result<JsonText> unload_model(AppState& state, const NoArgs&) {
  state.engine->unload();
  return json_answer(nullptr);
}

constexpr std::array kCommands = {
    cancellable_task<transcribe>("transcribe"),
    now<cancel_transcription>("cancel_transcription"),
    now<unload_model>("unload_model"),
};

}  // namespace

CommandTable whisper_commands() { return kCommands; }

}  // namespace quillet
