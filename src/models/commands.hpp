#pragma once

#include "app/command_table.hpp"

namespace quillet {

// The model commands, for the dispatcher.
CommandTable models_commands();

}  // namespace quillet
