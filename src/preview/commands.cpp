// Placeholder bodies until this module is built: each fails with a clear text.
#include "core/commands.hpp"

namespace quillet::commands {

rt::Task<Result<Json>> prepare_preview(AppState&, Args) { co_return not_available("prepare_preview"); }
Result<std::uint64_t> preview_files_size(const std::filesystem::path&) { return not_available("preview_cache_size"); }
Status remove_preview_files(const std::filesystem::path&) { return not_available("clear_preview_cache"); }
}  // namespace quillet::commands
