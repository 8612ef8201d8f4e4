#pragma once
// Isolated work on Linux. A job of the program's helper runs in that helper,
// started by argument list through the process runner: the helper sets its
// own memory and processor-time limits before it reads its input, and past
// the deadline it is killed with its process group. Any other job runs in a
// forked child with RLIMIT_AS and RLIMIT_CPU set, its answer read back
// through a pipe until the deadline, then SIGKILL.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/isolated_work.hpp"
#include "platform/linux/document_serving_linux.hpp"
#include "platform/process_runner.hpp"

namespace velko {

// The helper's file name; it lives beside the executable that runs it.
inline constexpr const char* kHelperProgramName = "velko-pdf-text";

// The argument that makes the helper serve documents.
inline constexpr std::string_view kServeArgument = "serve";

// How a helper that serves documents holds them: at most this many bytes
// of documents (their estimated memory, within the job's own memory
// limit), and it ends after this long without a job.
struct DocumentHolding {
  std::size_t held_bytes = std::size_t{256} << 20;
  std::chrono::milliseconds idle{60000};
};

// The helper beside the running executable.
std::filesystem::path helper_beside_executable();

// The helper's side: applies the limits its first three arguments give
// (memory in bytes, processor seconds, output bytes), reads its standard
// input whole, runs `job` on the other arguments and that input and writes
// the answer on its standard output. Answers the exit code: 0 when it
// answered, kHelperOutOfMemory, kHelperTooMuchOutput, or 2 for arguments
// it cannot read. With the arguments "serve" and a number of bytes after
// the limits, it serves documents instead (document_serving_linux.hpp)
// within that memory, holding at most that many bytes of documents.
int serve_helper_job(int argc, char** argv, const HeldDocumentJob& job, const HeldDocumentWork& ahead = {});

// Jobs on a document go to one helper that serves documents, kept running
// between them (document_helper_linux.hpp); a job that finds it busy, or
// that it cannot answer for (it ran out of memory beside what it holds, or
// it ended), gets a helper of its own, as every other job does.
std::shared_ptr<IsolatedWork> make_child_process_work(std::filesystem::path helper = helper_beside_executable(),
                                                      std::shared_ptr<ProcessRunner> runner = nullptr,
                                                      DocumentHolding holding = {});

}  // namespace velko
