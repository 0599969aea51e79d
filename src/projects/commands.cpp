// Placeholder bodies until this module is built: each fails with a clear text.
#include "core/commands.hpp"

namespace quillet::commands {

Result<Json> suggested_project_path(AppState&, const Args&) { return not_available("suggested_project_path"); }
Result<Json> save_project(AppState&, const Args&) { return not_available("save_project"); }
Result<Json> load_project(AppState&, const Args&) { return not_available("load_project"); }
Result<Json> list_recents(AppState&, const Args&) { return not_available("list_recents"); }
Result<Json> push_recent(AppState&, const Args&) { return not_available("push_recent"); }
Result<Json> clear_recents(AppState&, const Args&) { return not_available("clear_recents"); }
}  // namespace quillet::commands
