/*
 * Runs the job on the calling thread and turns whatever it throws into an IsolationFailure, so no
 * exception reaches the caller.
 */
#include "platform/sim/isolated_work_sim.hpp"

#include <new>

namespace velko {

std::expected<std::string, IsolationFailure> InProcessWork::run(const std::function<std::string()>& job,
                                                                const IsolationLimits& limits) {
  try {
    std::string answer = job();
    // Measured after the job has returned; exactly output_bytes still passes.
    if (answer.size() > limits.output_bytes) return std::unexpected(IsolationFailure::too_much_output);
    return answer;
  } catch (const std::bad_alloc&) {
    return std::unexpected(IsolationFailure::out_of_memory);
  } catch (...) {
    return std::unexpected(IsolationFailure::failed);
  }
}

}  // namespace velko
