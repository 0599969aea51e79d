// Placeholder bodies until this module is built: each fails with a clear text.
#include "core/commands.hpp"

namespace quillet::commands {

rt::Task<Result<Json>> probe_media(AppState&, Args) { co_return not_available("probe_media"); }
}  // namespace quillet::commands
