// The operations only a test driving the window may call (started with --automation).

#include <array>

#include "shell/operation_table.hpp"

namespace quillet {

namespace {

struct AnswerDialogsArgs {
  json::Array answers;
  static constexpr auto keys() { return std::tuple(arg("answers", &AnswerDialogsArgs::answers)); }
};

void answer_dialogs(const AnswerDialogsArgs& a, Reply reply) {
  for (const auto& v : a.answers) queue_dialog_answer(v);
  answer(reply, nullptr);
}

constexpr std::array kOperations = {
    operation<answer_dialogs>("automation.answer_dialogs", Grant::Automation),
};

}  // namespace

OperationTable automation_operations() { return kOperations; }

}  // namespace quillet
