#pragma once
// Work that must not be able to hold the program: a job run apart from it,
// within a memory limit and a deadline, that answers bytes or a failure.
// The PDF text extractor runs there, since a small crafted PDF can keep the
// PDF library busy for minutes and take gigabytes.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

struct IsolationLimits {
  // Address space the job may take.
  std::size_t memory_bytes = std::size_t{1} << 30;
  // Wall time until the job is stopped.
  std::chrono::milliseconds deadline{8000};
  // Most bytes the job may answer.
  std::size_t output_bytes = std::size_t{256} << 20;
};

enum class IsolationFailure {
  timed_out,        // the deadline (or its processor time) passed
  out_of_memory,    // the job ran out of its memory
  too_much_output,  // it answered more than allowed
  failed,           // it could not start, or ended without answering
};

// A job the program's helper does: started afresh from its own file with
// these arguments, the input on its standard input, its answer on its
// standard output. `here` is the same job as a function of this process,
// for the kinds of isolated work that have no helper to start.
//
// `document` names the input when it is a file the user may read again
// soon (its path), and `version` tells that file's state (its identity,
// size, time and digest: any change to the file changes it). Work that can
// may then keep a helper running between jobs that holds what it made of
// recent inputs, so that the next job on the same version costs only its
// own work; the answer is the same as a helper started afresh would give.
// Empty: nothing is kept.
struct HelperJob {
  std::vector<std::string> arguments;
  std::string_view input;
  std::function<std::string()> here;
  std::string document;
  std::string version;
};

// How the helper tells how its job ended, besides answering (exit code 0).
inline constexpr int kHelperOutOfMemory = 3;
inline constexpr int kHelperTooMuchOutput = 4;

class IsolatedWork {
 public:
  virtual ~IsolatedWork() = default;
  // Runs `job` apart and answers what it returned. The job sees a copy of
  // the program's memory as it was; nothing it changes comes back.
  virtual std::expected<std::string, IsolationFailure> run(const std::function<std::string()>& job,
                                                           const IsolationLimits& limits) = 0;
  // Runs the helper's job within the limits: by default `job.here`, as `run`
  // runs a job.
  virtual std::expected<std::string, IsolationFailure> run_helper(const HelperJob& job, const IsolationLimits& limits) {
    return run(job.here, limits);
  }
};

}  // namespace velko
