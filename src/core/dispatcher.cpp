/*
 * Maps command names to their bodies and answers each call through its respond callback. Each
 * table entry has one body. A now body runs on the caller's thread and is answered before
 * invoke_handler returns; a task body is spawned on the runtime and answered when it finishes. A
 * few small commands are defined here, and the rest are the modules' bodies. On success the body's
 * JSON text is sent; on failure the error's string.
 */
#include "core/dispatcher.hpp"

#include <array>

#include "core/commands.hpp"
#include "core/dirs.hpp"
#include "core/sidecar.hpp"

namespace quillet {

namespace {

using commands::Json;

Result<Json> cancel_transcription(AppState& s, const Args&) {
  s.engine->cancel();
  return Json("null");
}

// The value is JSON text, so the id carries its quotes.
Result<Json> default_model_id(AppState&, const Args&) { return Json("\"base\""); }

// The id is read before anything else, so a call without one leaves the model cached. A
// transcription already running holds its own reference, so the unload does not take the model
// from under it.
Result<Json> delete_model(AppState& s, const Args& a) {
  auto id = a.string("id");
  if (!id) return std::move(id).error();
  // The cache is dropped first, whatever it holds and whatever happens next.
  s.engine->unload();
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  auto st = commands::delete_model_files(*dir, *id);
  if (!st) return std::move(st).error();
  return Json("null");
}

// A byte count is sent as a bare decimal JSON number, e.g. 1048576.
Result<Json> respond_u64_result(Result<std::uint64_t> r) {
  if (!r) return std::move(r).error();
  return std::to_string(*r);
}

Result<Json> models_disk_usage(AppState&, const Args&) {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).error();
  return respond_u64_result(commands::model_files_size(*dir));
}

Result<Json> preview_cache_size(AppState&, const Args&) {
  auto dir = app_cache_dir();
  if (!dir) return std::move(dir).error();
  return respond_u64_result(commands::preview_files_size(*dir));
}

Result<Json> clear_preview_cache(AppState&, const Args&) {
  auto dir = app_cache_dir();
  if (!dir) return std::move(dir).error();
  auto st = commands::remove_preview_files(*dir);
  if (!st) return std::move(st).error();
  return Json("null");
}

Result<Json> sidecars_available_cmd(AppState&, const Args&) {
  return Json(sidecars_available() ? "true" : "false");
}

// Answers true exactly when fonts_dir() yields a value.
Result<Json> fast_export_available(AppState&, const Args&) { return Json(fonts_dir() ? "true" : "false"); }

struct Entry {
  std::string_view name;
  commands::NowBody now;
  commands::TaskBody task;
};

// The size 28 matches the rows listed, and each row sets exactly one of now and task.
const std::array<Entry, 28> kCommands = {{
    {"transcribe", nullptr, commands::transcribe},
    {"cancel_transcription", cancel_transcription, nullptr},
    {"unload_model", commands::unload_model, nullptr},
    {"default_model_id", default_model_id, nullptr},
    {"list_models", commands::list_models, nullptr},
    {"download_model", nullptr, commands::download_model},
    {"cancel_model_download", commands::cancel_model_download, nullptr},
    {"delete_model", delete_model, nullptr},
    {"models_disk_usage", models_disk_usage, nullptr},
    {"probe_media", nullptr, commands::probe_media},
    {"prepare_preview", nullptr, commands::prepare_preview},
    {"preview_cache_size", preview_cache_size, nullptr},
    {"clear_preview_cache", clear_preview_cache, nullptr},
    {"sidecars_available", sidecars_available_cmd, nullptr},
    {"fast_export_available", fast_export_available, nullptr},
    {"export_plan", commands::export_plan, nullptr},
    {"export_fast", nullptr, commands::export_fast},
    {"export_start", nullptr, commands::export_start},
    {"export_push_frame", nullptr, commands::export_push_frame},
    {"export_finish", nullptr, commands::export_finish},
    {"export_cancel", nullptr, commands::export_cancel},
    {"suggested_export_path", commands::suggested_export_path, nullptr},
    {"suggested_project_path", commands::suggested_project_path, nullptr},
    {"save_project", commands::save_project, nullptr},
    {"load_project", nullptr, commands::load_project},
    {"list_recents", commands::list_recents, nullptr},
    {"push_recent", commands::push_recent, nullptr},
    {"clear_recents", commands::clear_recents, nullptr},
}};

// A linear search over the table's names; the first match wins.
const Entry* find(std::string_view name) {
  for (const auto& e : kCommands)
    if (e.name == name) return &e;
  return nullptr;
}

void answer(const Respond& respond, Result<Json> r) {
  if (r) {
    respond(true, std::move(*r));
  } else {
    respond(false, error_to_string(std::move(r).error()));
  }
}

}  // namespace

bool is_command(std::string_view name) { return find(name) != nullptr; }

// Returns false for an unknown name without calling respond, leaving the caller to answer.
bool invoke_handler(AppState& state, Call call) {
  const Entry* e = find(call.args.command);
  if (!e) return false;
  if (e->now) {
    answer(call.respond, e->now(state, call.args));
    return true;
  }
  // The body and the call are passed as parameters of the coroutine lambda, not captured, so they
  // are copied into its frame and outlive this function. state is only a reference and must
  // outlive the task.
  rt::spawn([](AppState& s, commands::TaskBody body, Call c) -> rt::Task<void> {
    auto r = co_await body(s, std::move(c.args));
    answer(c.respond, std::move(r));
  }(state, e->task, std::move(call)));
  return true;
}

}  // namespace quillet
