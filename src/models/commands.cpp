// The model commands: the default, the listing, download and its cancellation, removal
// and disk use.
#include "models/commands.hpp"

#include <array>
#include <optional>

#include "app/dirs.hpp"
#include "base/utf8.hpp"
#include "models/download.hpp"
#include "models/files.hpp"

namespace quillet {

namespace {

// keys() pairs each JSON argument name with the member it fills. Here "id" fills `id`.
struct IdArgs {
  std::string id;
  static constexpr auto keys() { return std::tuple(arg("id", &IdArgs::id)); }
};

struct CancelDownloadArgs {
  std::string id;
  std::optional<std::string> run_id;
  static constexpr auto keys() {
    return std::tuple(arg("id", &CancelDownloadArgs::id), arg("runId", &CancelDownloadArgs::run_id));
  }
};

struct DownloadArgs {
  std::string id;
  // The channel that fetch_model sends its progress messages and its final done message to.
  Channel on_event;
  static constexpr auto keys() {
    return std::tuple(arg("id", &DownloadArgs::id), arg("onEvent", &DownloadArgs::on_event));
  }
};

// Answers the JSON string "base", which is the id of a catalogue row.
Result<JsonText> default_model_id(AppState&, const NoArgs&) { return json_answer("base"); }

// Passes the engine so that each row's "damaged" flag can be worked out. Without an engine, no row
// is reported damaged.
Result<JsonText> list_models(AppState& state, const NoArgs&) {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  return model_statuses_json(*dir, state.engine.get());
}

// Where the model files live, for the model lists to name.
Result<JsonText> models_folder(AppState&, const NoArgs&) {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  return json_answer(utf8_lossy(models_dir(*dir).native()));
}

// Registered keyed by its "id" argument, which is what lets cancel_model_download's cancel_subject
// find every run for one model. A missing data folder or an unknown id ends the call before any
// file is touched. On success the answer is null, and the done event has already gone to the
// channel.
rt::Task<Result<JsonText>> download_model(AppState&, DownloadArgs a, CancelHandle cancel) {
  auto dir = app_data_dir();
  if (!dir) co_return std::move(dir).error();
  auto row = find_model(a.id);
  if (!row) co_return std::move(row).error();
  auto st = co_await fetch_model(*cancel, **row, *dir, model_base_url(), a.on_event);
  if (!st) co_return std::move(st).error();
  co_return json_answer(nullptr);
}

// The download the call names; without a run id, every download of that model.
Result<JsonText> cancel_model_download(AppState& state, const CancelDownloadArgs& a) {
  // With a run id, only that run is cancelled, and only if it is a download_model run.
  if (a.run_id)
    state.runs.cancel(*a.run_id, {"download_model"});
  else
    state.runs.cancel_subject("download_model", a.id);
  return json_answer(nullptr);
}

Result<JsonText> delete_model(AppState& state, const IdArgs& a) {
  // The cache is dropped first, whatever it holds and whatever happens next.
  state.engine->unload();
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  auto st = delete_model_files(*dir, a.id);
  if (!st) return std::move(st).error();
  return json_answer(nullptr);
}

Result<JsonText> models_disk_usage(AppState&, const NoArgs&) {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  // Counts only finished model files, not partial downloads.
  return respond_u64_result(model_files_size(*dir));
}

// The commands that touch the file system are registered as blocking, and delete_model_files
// asserts that it may block.
constexpr std::array kCommands = {
    now<default_model_id>("default_model_id"),
    blocking<list_models>("list_models"),
    now<models_folder>("models_folder"),
    cancellable_task<download_model>("download_model", "id"),
    now<cancel_model_download>("cancel_model_download"),
    blocking<delete_model>("delete_model"),
    blocking<models_disk_usage>("models_disk_usage"),
};

}  // namespace

// Returns the static command table.
CommandTable models_commands() { return kCommands; }

}  // namespace quillet
