#pragma once
// Isolated work on Linux. A job of the program's helper runs in that helper,
// started by argument list through the process runner: the helper sets its
// own memory and processor-time limits before it reads its input, and past
// the deadline it is killed with its process group. Any other job runs in a
// forked child with RLIMIT_AS and RLIMIT_CPU set, its answer read back
// through a pipe until the deadline, then SIGKILL.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/isolated_work.hpp"
#include "platform/process_runner.hpp"

namespace velko {

// The helper's file name; it lives beside the executable that runs it.
inline constexpr const char* kHelperProgramName = "velko-pdf-text";

// The helper beside the running executable.
std::filesystem::path helper_beside_executable();

// The helper's side: applies the limits its first three arguments give
// (memory in bytes, processor seconds, output bytes), reads its standard
// input whole, runs `job` on the other arguments and that input and writes
// the answer on its standard output. Answers the exit code: 0 when it
// answered, kHelperOutOfMemory, kHelperTooMuchOutput, or 2 for arguments
// it cannot read.
using HelperJobFunction = std::function<std::string(const std::vector<std::string>& arguments, std::string_view input)>;
int serve_helper_job(int argc, char** argv, const HelperJobFunction& job);

std::shared_ptr<IsolatedWork> make_child_process_work(std::filesystem::path helper = helper_beside_executable(),
                                                      std::shared_ptr<ProcessRunner> runner = nullptr);

}  // namespace velko
