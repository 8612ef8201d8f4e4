#pragma once
// The web engine's renderer processes through /proc, prlimit and
// setpriority.

#include <filesystem>
#include <memory>

#include "platform/engine_processes.hpp"

namespace velko {

// Where the processes are read: the system's /proc and this process, or a
// tree made for a test.
struct ProcessView {
  std::filesystem::path proc = "/proc";
  int self = 0;  // 0: this process
};

std::shared_ptr<EngineProcesses> linux_engine_processes(std::filesystem::path engine_program, ProcessView view = {});

}  // namespace velko
