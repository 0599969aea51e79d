#pragma once

// The shell's own operations, in the form of the back end's command tables: one row per
// operation, naming it, who may call it and the body that runs with its argument record.
// The arguments are read by the commands' strict readers before the body starts; a body
// answers once, with a JSON text or an AppError, which reaches the page on the main thread. A
// body runs on the main thread, unless its row says it may block (the disk): it then runs on
// the blocking pool, in call order with the back end's blocking commands.

#include <functional>
#include <span>
#include <string_view>

#include "app/command_table.hpp"

namespace quillet {

using Reply = std::function<void(Result<JsonText>)>;

// Who may call an operation: the interface's page, or only a test driving the window
// (started with --automation).
enum class Grant { Page, Automation };

struct Operation {
  std::string_view name;
  Grant grant;
  void (*run)(Args&, Reply);
  bool blocks = false;
};

using OperationTable = std::span<const Operation>;

inline void answer(const Reply& r, const json::Value& v) { r(json_answer(v)); }

namespace operation_detail {

template <class F>
struct BodyRecord;
template <class R>
struct BodyRecord<void (*)(const R&, Reply)> {
  using type = R;
};

template <auto Body>
void run(Args& args, Reply reply) {
  auto record = read_args<typename BodyRecord<decltype(Body)>::type>(args);
  if (!record) return reply(std::move(record).error());
  Body(*record, std::move(reply));
}

}  // namespace operation_detail

// A row for a body `void body(const Record&, Reply)`.
template <auto Body>
constexpr Operation operation(std::string_view name, Grant grant = Grant::Page) {
  return {name, grant, &operation_detail::run<Body>};
}

// Runs `work`, which may block, where blocking rows run, and replies with its result: for a
// body that checks its call on the main thread first.
void reply_off_main(Reply reply, std::function<Result<JsonText>()> work);

// A row for such a body that may block.
template <auto Body>
constexpr Operation blocking_operation(std::string_view name, Grant grant = Grant::Page) {
  return {name, grant, &operation_detail::run<Body>, true};
}

// Each concern's table.
OperationTable dialog_operations();
OperationTable file_operations();
OperationTable store_operations();
OperationTable window_operations();
OperationTable updater_operations();
OperationTable automation_operations();

// A file dialog's answer queued by a test: the next dialog takes it instead of showing.
void queue_dialog_answer(json::Value picked);

}  // namespace quillet
