/*
 * Keeps one pointer per thread to the innermost installed budget. Each scope saves the pointer it
 * replaces and puts it back when destroyed, so scopes must end in reverse order, on the thread
 * that made them.
 */
#include "common/read_budget.hpp"

namespace velko {
namespace {

thread_local ReadBudget* current_budget = nullptr;

}  // namespace

ReadBudgetScope::ReadBudgetScope(ReadBudget& budget) : previous_(current_budget) { current_budget = &budget; }

ReadBudgetScope::~ReadBudgetScope() { current_budget = previous_; }

bool charge_read_budget(std::size_t bytes) { return current_budget == nullptr || current_budget->charge(bytes); }

bool read_budget_exceeded() { return current_budget != nullptr && current_budget->exceeded(); }

std::size_t read_budget_used() { return current_budget == nullptr ? 0 : current_budget->used(); }

void rewind_read_budget(std::size_t used) {
  if (current_budget != nullptr) current_budget->rewind(used);
}

}  // namespace velko
