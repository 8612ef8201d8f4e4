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

class IsolatedWork {
 public:
  virtual ~IsolatedWork() = default;
  // Runs `job` apart and answers what it returned. The job sees a copy of
  // the program's memory as it was; nothing it changes comes back.
  virtual std::expected<std::string, IsolationFailure> run(const std::function<std::string()>& job,
                                                           const IsolationLimits& limits) = 0;
};

}  // namespace velko
