// Placeholder bodies until this module is built: each fails with a clear text.
#include "core/commands.hpp"

namespace quillet::commands {

rt::Task<Result<Json>> transcribe(AppState&, Args) { co_return not_available("transcribe"); }
Result<Json> unload_model(AppState&, const Args&) { return not_available("unload_model"); }
}  // namespace quillet::commands
