// The shell's operations: every concern's table, looked up by name, with the grant each
// row carries.

#include <array>
#include <atomic>
#include <memory>

#include "base/runtime.hpp"
#include "base/thread_role.hpp"
#include "shell/operation_table.hpp"
#include "shell/shell.hpp"

namespace quillet {

namespace {

// The tables are built once, on the first call. They are then searched in this order, so if a name
// appears in two tables, the row in the earlier table wins. Unknown names give nullptr.
const Operation* find_operation(std::string_view name) {
  static const std::array tables = {window_operations(), dialog_operations(),  file_operations(),
                                    store_operations(),  updater_operations(), automation_operations()};
  for (OperationTable table : tables)
    for (const Operation& op : table)
      if (op.name == name) return &op;
  return nullptr;
}

}  // namespace

void reply_off_main(Reply reply, std::function<Result<JsonText>()> work) {
  asio::post(rt::ordered_blocking(), [reply = std::move(reply), work = std::move(work)] {
    // A placeholder only: it is always overwritten, either by the work's result or by the error
    // converted from its exception, before `reply` runs once on the ordered blocking pool.
    Result<JsonText> r = AppError::other("");
    try {
      r = work();
    } catch (...) {
      r = error_from_exception(std::current_exception());
    }
    reply(std::move(r));
  });
}

bool operation_granted(std::string_view name, bool automation) {
  const Operation* op = find_operation(name);
  // Unknown names are never granted. Automation rows pass only when `automation` is true.
  return op && (op->grant == Grant::Page || automation);
}

void run_shell_operation(const std::string& name, const json::Value& args, Respond respond) {
  assert_on(ThreadRole::Main);
  const Operation* op = find_operation(name);
  if (!op) return respond(false, error_to_string(AppError::other(name + " is not available in this build")));
  // `answered` is shared between the reply and the catch below. This way, a body that replies and
  // then throws does not send a second response.
  auto body = [op, respond, a = Args{name, args, {}, {}, page_channel_sink()}]() mutable {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    try {
      op->run(a, [respond, answered](Result<JsonText> r) {
        *answered = true;
        if (r) return respond(true, std::move(*r));
        respond(false, error_to_string(std::move(r).error()));
      });
    } catch (...) {
      // An operation that throws fails its call, as a command does, and the window goes on.
      if (!answered->exchange(true))
        respond(false, error_to_string(error_from_exception(std::current_exception())));
    }
  };
  // Blocking rows go to the same ordered pool as `reply_off_main`, so they run in the order they
  // were posted. Other rows run inline, before this function returns.
  if (op->blocks)
    asio::post(rt::ordered_blocking(), std::move(body));
  else
    body();
}

}  // namespace quillet
