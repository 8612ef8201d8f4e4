#pragma once
// Work beside the calling thread, on threads kept for the process's life. A
// thread made for the work may wait on the processor of the thread that
// made it until that one waits (for milliseconds, on idle virtual
// machines), and its allocations fault in memory afresh; a kept thread
// wakes on an idle processor with its memory at hand.

#include <cstddef>
#include <functional>
#include <memory>

namespace velko {

// Threads kept: at most this much work runs beside its callers at once;
// more waits for a thread, or for its caller to finish without it.
inline constexpr std::size_t kThreadsBeside = 8;

class WorkBeside {
 public:
  WorkBeside();
  ~WorkBeside();
  WorkBeside(const WorkBeside&) = delete;
  WorkBeside& operator=(const WorkBeside&) = delete;

  // Runs `work`, which must not throw, on a kept thread, unless `finish`
  // comes before it starts.
  void start(std::function<void()> work);
  // Waits for the work that started; what has not started never runs, so
  // that no caller waits for a thread that others hold.
  void finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velko
