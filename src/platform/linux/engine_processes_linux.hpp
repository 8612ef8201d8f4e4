#pragma once
// The web engine's renderer processes through /proc and prlimit.

#include <memory>

#include "platform/engine_processes.hpp"

namespace velko {

std::shared_ptr<EngineProcesses> linux_engine_processes();

}  // namespace velko
