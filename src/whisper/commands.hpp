#pragma once

#include "app/command_table.hpp"

namespace quillet {

// The speech commands, for the dispatcher.
CommandTable whisper_commands();

}  // namespace quillet
