#pragma once

#include <span>
#include <string_view>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/ipc.hpp"

namespace quillet {

// Routes one call by its name. Returns false, leaving the call unanswered, when the
// name is none of the commands (the caller then fails it with command_not_found_text);
// otherwise the call is answered exactly once, from the task for task commands.
bool invoke_handler(AppState& state, Call call);

// Runs one command's body ("now" and "task" rows respectively) and gives its answer. A body
// that throws fails its call with the exception's text, so no call can end the application.
Result<JsonText> answer_now(const CommandEntry& c, AppState& state, Args& args);
rt::Task<Result<JsonText>> answer_task(const CommandEntry& c, AppState& state, Args args);

// The dispatcher's own commands: whether the media tools and the caption fonts are there,
// and the cancel of any cancellable call by its run id.
CommandTable dispatcher_commands();

// Every module's command table. Defined above the modules (app/command_tables.cpp), so
// that the dispatcher knows none of them.
std::span<const CommandTable> command_tables();

}  // namespace quillet
