#pragma once
// Isolated work on Linux: a forked child with RLIMIT_AS and RLIMIT_CPU set,
// its answer read back through a pipe until the deadline, then SIGKILL.

#include <memory>

#include "platform/isolated_work.hpp"

namespace velko {

std::shared_ptr<IsolatedWork> make_child_process_work();

}  // namespace velko
