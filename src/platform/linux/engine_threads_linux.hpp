#pragma once
// The engine's drawing and compositor threads of this process through
// /proc/<pid>/task.

#include <filesystem>
#include <optional>

#include "platform/engine_threads.hpp"

namespace velko {

// `proc` is the system's /proc or a tree made for a test; `self` 0 is this
// process.
std::optional<EngineThreadsUse> linux_engine_threads(const std::filesystem::path& proc = "/proc", int self = 0);

}  // namespace velko
