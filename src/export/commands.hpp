#pragma once

#include "app/command_table.hpp"

namespace quillet {

// The export commands, for the dispatcher.
CommandTable export_commands();

}  // namespace quillet
