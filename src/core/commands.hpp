#pragma once

// The entry points of the command bodies that live in the subsystem modules. Each body
// reads its own arguments first (so a bad argument fails the call before anything else
// happens) and answers with the compact JSON text of its value.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/ipc.hpp"
#include "core/runtime.hpp"

namespace quillet::commands {

using Json = std::string;
using NowBody = Result<Json> (*)(AppState&, const Args&);
using TaskBody = rt::Task<Result<Json>> (*)(AppState&, Args);

// Speech and models.
rt::Task<Result<Json>> transcribe(AppState&, Args);
Result<Json> unload_model(AppState&, const Args&);
Result<Json> list_models(AppState&, const Args&);
rt::Task<Result<Json>> download_model(AppState&, Args);
Result<Json> cancel_model_download(AppState&, const Args&);
// Removes a model's file and its partial download; unknown ids are refused.
Status delete_model_files(const std::filesystem::path& data_dir, const std::string& id);
// Bytes the catalogue's model files take in the data folder.
Result<std::uint64_t> model_files_size(const std::filesystem::path& data_dir);

// Media and preview.
rt::Task<Result<Json>> probe_media(AppState&, Args);
rt::Task<Result<Json>> prepare_preview(AppState&, Args);
Result<std::uint64_t> preview_files_size(const std::filesystem::path& cache_dir);
Status remove_preview_files(const std::filesystem::path& cache_dir);

// Export.
Result<Json> export_plan(AppState&, const Args&);
rt::Task<Result<Json>> export_fast(AppState&, Args);
rt::Task<Result<Json>> export_start(AppState&, Args);
rt::Task<Result<Json>> export_push_frame(AppState&, Args);
rt::Task<Result<Json>> export_finish(AppState&, Args);
rt::Task<Result<Json>> export_cancel(AppState&, Args);
Result<Json> suggested_export_path(AppState&, const Args&);

// Projects and recents.
Result<Json> suggested_project_path(AppState&, const Args&);
Result<Json> save_project(AppState&, const Args&);
// A task: a large project takes a while to read and must not hold up the calls behind it.
rt::Task<Result<Json>> load_project(AppState&, Args);
Result<Json> list_recents(AppState&, const Args&);
Result<Json> push_recent(AppState&, const Args&);
Result<Json> clear_recents(AppState&, const Args&);

// The failure of a command whose module is not in this build yet.
inline AppError not_available(const std::string& name) {
  return AppError::other("The command " + name + " is not available in this build yet.");
}

}  // namespace quillet::commands
