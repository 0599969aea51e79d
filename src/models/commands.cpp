// The model commands: listing, download and its cancellation. File removal and disk use
// live in files.cpp.
#include "core/commands.hpp"

#include "core/dirs.hpp"
#include "models/download.hpp"
#include "models/files.hpp"

namespace quillet::commands {

Result<Json> list_models(AppState&, const Args&) {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  return model_statuses_json(*dir);
}

rt::Task<Result<Json>> download_model(AppState& state, Args a) {
  auto id = a.string("id");
  if (!id) co_return std::move(id).error();
  auto channel = a.channel("onEvent");
  if (!channel) co_return std::move(channel).error();
  auto dir = app_data_dir();
  if (!dir) co_return std::move(dir).error();
  auto row = find_model(*id);
  if (!row) co_return std::move(row).error();
  auto st = co_await fetch_model(state, **row, *dir, model_base_url(), *channel);
  if (!st) co_return std::move(st).error();
  co_return Json("null");
}

Result<Json> cancel_model_download(AppState& state, const Args& a) {
  auto id = a.string("id");
  if (!id) return std::move(id).error();
  std::lock_guard lk(state.downloads_mutex);
  if (auto it = state.downloads.find(*id); it != state.downloads.end())
    it->second->store(true, std::memory_order_relaxed);
  return Json("null");
}

}  // namespace quillet::commands
