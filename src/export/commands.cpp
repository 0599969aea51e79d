// Placeholder bodies until this module is built: each fails with a clear text.
#include "core/commands.hpp"

namespace quillet::commands {

Result<Json> export_plan(AppState&, const Args&) { return not_available("export_plan"); }
rt::Task<Result<Json>> export_fast(AppState&, Args) { co_return not_available("export_fast"); }
rt::Task<Result<Json>> export_start(AppState&, Args) { co_return not_available("export_start"); }
rt::Task<Result<Json>> export_push_frame(AppState&, Args) { co_return not_available("export_push_frame"); }
rt::Task<Result<Json>> export_finish(AppState&, Args) { co_return not_available("export_finish"); }
rt::Task<Result<Json>> export_cancel(AppState&, Args) { co_return not_available("export_cancel"); }
Result<Json> suggested_export_path(AppState&, const Args&) { return not_available("suggested_export_path"); }
}  // namespace quillet::commands
