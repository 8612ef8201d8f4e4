#include "dispatch/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

namespace velko {

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

// The answer of an asynchronous command whose body ended with an exception
// instead of returning: the runtime's description of the failed job, or the
// row's fixed answer.
void answer_fault(const CommandRow& row, const Responder& responder, const std::string& what) {
  switch (row.fault) {
    case FaultAnswer::reject:
      responder.reject_text(what.empty() ? fmt::format("task `{}` failed", row.name)
                                         : fmt::format("task `{}` failed: {}", row.name, what));
      break;
    case FaultAnswer::null:
      responder.resolve("null");
      break;
    case FaultAnswer::zero:
      responder.resolve("0");
      break;
  }
}

}  // namespace

bool dispatch_command(const CommandTable& table, AppHandle& application, CommandCall call) {
  const CommandRow* row = table.find(call.name);
  if (row == nullptr) return false;

  if (row->mode == Mode::sync) {
    // Faults of synchronous commands are not caught: like any fault on the UI
    // thread they end the program.
    row->run(Invocation{call, application});
    return true;
  }

  application.blocking_pool().submit([row, &application, call = std::move(call)]() {
    // Read before the body runs: once it has answered, the caller may
    // already have let the table go.
    const bool answers_later = row->answers_later;
    try {
      row->run(Invocation{call, application});
    } catch (const std::exception& fault) {
      answer_fault(*row, call.responder, fault.what());
    } catch (...) {
      answer_fault(*row, call.responder, "");
    }
    // A body that returned without answering would leave the page waiting,
    // unless its worker said it answers later.
    if (!answers_later && !call.responder.answered())
      answer_fault(*row, call.responder, "the job ended without a reply");
  });
  return true;
}

}  // namespace velko
