/*
 * Routes each page call to its command. registry indexes every table from command_tables by name,
 * once, and invoke_handler takes one of three paths for the entry it finds. A blocking now body is
 * posted to the ordered blocking executor, a plain now body is answered on the calling thread, and
 * a task body runs in a spawned coroutine. A cancellable task is first registered in state.runs
 * and ended there when it finishes. answer_now and answer_task turn any exception into a failed
 * answer.
 */
#include "app/dispatcher.hpp"

#include <array>
#include <exception>
#include <string>
#include <unordered_map>

#include "app/sidecar.hpp"

namespace quillet {

namespace {

Result<JsonText> sidecars_available_cmd(AppState&, const NoArgs&) {
  return json_answer(static_cast<bool>(sidecars_available()));
}

Result<JsonText> fast_export_available(AppState&, const NoArgs&) {
  return json_answer(static_cast<bool>(fonts_dir()));
}

struct RunArgs {
  std::string run_id;
  static constexpr auto keys() { return std::tuple(arg("runId", &RunArgs::run_id)); }
};

// Any cancellable call by the run id its caller gave; a run that has ended is left alone.
Result<JsonText> cancel_run(AppState& state, const RunArgs& a) {
  state.runs.cancel(a.run_id);
  return json_answer(nullptr);
}

constexpr std::array kCommands = {
    now<sidecars_available_cmd>("sidecars_available"),
    now<fast_export_available>("fast_export_available"),
    now<cancel_run>("cancel_run"),
};

// Every command by its name, gathered once from the tables.
const std::unordered_map<std::string_view, const CommandEntry*>& registry() {
  // Built once, on first use; emplace keeps the first entry for a duplicate name, so a name in
  // whisper's table wins over the same name in any later table.
  static const auto index = [] {
    std::unordered_map<std::string_view, const CommandEntry*> out;
    for (CommandTable table : command_tables())
      for (const CommandEntry& c : table) out.emplace(c.name, &c);
    return out;
  }();
  return index;
}

const CommandEntry* find(std::string_view name) {
  const auto& index = registry();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

void send_answer(const Respond& respond, Result<JsonText> r) {
  if (r) {
    respond(true, std::move(*r));
  } else {
    respond(false, error_to_string(std::move(r).error()));
  }
}

}  // namespace

CommandTable dispatcher_commands() { return kCommands; }

Result<JsonText> answer_now(const CommandEntry& c, AppState& state, Args& args) {
  try {
    return c.now(state, args);
  } catch (...) {
    return error_from_exception(std::current_exception());
  }
}

rt::Task<Result<JsonText>> answer_task(const CommandEntry& c, AppState& state, Args args) {
  // A placeholder, since both paths below assign r before it is returned.
  Result<JsonText> r = AppError::other("");
  try {
    // Named, not a temporary inside the co_await: GCC 12 mishandles those.
    auto body = c.task(state, std::move(args));
    r = co_await std::move(body);
  } catch (...) {
    r = error_from_exception(std::current_exception());
  }
  co_return r;
}

bool invoke_handler(AppState& state, Call call) {
  const CommandEntry* c = find(call.args.command);
  if (!c) return false;
  if (c->now && c->blocks) {
    // In call order, as they ran on the delivering thread before.
    asio::post(rt::ordered_blocking(), [&state, c, call = std::move(call)]() mutable {
      send_answer(call.respond, answer_now(*c, state, call.args));
    });
    return true;
  }
  if (c->now) {
    send_answer(call.respond, answer_now(*c, state, call.args));
    return true;
  }
  RunKey run;
  if (c->cancellable) {
    // Registered before the task starts, so a cancel that follows the call always finds it.
    auto id = call.args.optional_string("runId");
    if (!id) {
      send_answer(call.respond, std::move(id).error());
      return true;
    }
    // A runId of "job1" keys the run as "job1"; an absent or null runId gets a fresh key from
    // state.runs.
    run = *id ? RunKey{false, **id} : state.runs.fresh_key();
    std::string subject;
    if (!c->subject.empty())
      if (const json::Value* v = call.args.args.get(c->subject); v && v->as_string())
        subject = *v->as_string();
    auto handle = state.runs.begin(run, c->name, std::move(subject));
    if (!handle) {
      send_answer(call.respond, AppError::other("A run with the id " + run.id + " is already going."));
      return true;
    }
    call.args.cancel = std::move(*handle);
  }
  // Everything the coroutine uses is a parameter, so it lives in the coroutine frame after
  // invoke_handler returns; captures of this temporary lambda would not.
  rt::spawn([](AppState& s, const CommandEntry* command, Call call, RunKey run) -> rt::Task<void> {
    // Copied before call.args is moved into the body, so the end below does not read moved-from
    // arguments.
    CancelHandle handle = call.args.cancel;
    auto r = co_await answer_task(*command, s, std::move(call.args));
    if (handle) s.runs.end(run, handle);
    send_answer(call.respond, std::move(r));
  }(state, c, std::move(call), std::move(run)));
  return true;
}

}  // namespace quillet
