// Placeholder bodies until this module is built: each fails with a clear text.
#include "core/commands.hpp"

namespace quillet::commands {

Result<Json> list_models(AppState&, const Args&) { return not_available("list_models"); }
rt::Task<Result<Json>> download_model(AppState&, Args) { co_return not_available("download_model"); }
Result<Json> cancel_model_download(AppState&, const Args&) { return not_available("cancel_model_download"); }
Status delete_model_files(const std::filesystem::path&, const std::string&) { return not_available("delete_model"); }
Result<std::uint64_t> model_files_size(const std::filesystem::path&) { return not_available("models_disk_usage"); }
}  // namespace quillet::commands
