#pragma once
// Outside programs on Linux: posix_spawn by argument list, output through
// pipes, a process group per program; shared libraries through dlopen.

#include <memory>
#include <optional>
#include <string>

#include "platform/library_loader.hpp"
#include "platform/process_runner.hpp"

namespace velko {

// Programs are looked up in `search_path` (a PATH-style list) when given,
// else in the PATH of the environment at the time of the lookup.
std::shared_ptr<ProcessRunner> make_process_runner(std::optional<std::string> search_path = std::nullopt);

std::shared_ptr<LibraryLoader> make_library_loader();

}  // namespace velko
