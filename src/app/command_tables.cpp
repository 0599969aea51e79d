// The dispatcher's registry: every module's commands, gathered here above the modules.
#include <array>

#include "app/dispatcher.hpp"
#include "export/commands.hpp"
#include "media/commands.hpp"
#include "models/commands.hpp"
#include "preview/commands.hpp"
#include "projects/commands.hpp"
#include "whisper/commands.hpp"

namespace quillet {

std::span<const CommandTable> command_tables() {
  static const std::array tables = {
      whisper_commands(),    models_commands(), media_commands(),    preview_commands(),
      dispatcher_commands(), export_commands(), projects_commands(),
  };
  return tables;
}

}  // namespace quillet
