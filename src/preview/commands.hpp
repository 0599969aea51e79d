#pragma once

#include "app/command_table.hpp"

namespace quillet {

// The preview commands, for the dispatcher.
CommandTable preview_commands();

}  // namespace quillet
