#pragma once

#include "app/command_table.hpp"

namespace quillet {

// The media commands, for the dispatcher.
CommandTable media_commands();

}  // namespace quillet
