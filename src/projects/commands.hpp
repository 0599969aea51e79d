#pragma once

#include "app/command_table.hpp"

namespace quillet {

// The project and recent-list commands, for the dispatcher.
CommandTable projects_commands();

}  // namespace quillet
