/*
 * An eventfd counts the requests: request() adds one, and take() reads the sum and resets it to
 * zero, so several requests before a take() count as one.
 */
#include "platform/sim/end_requests_sim.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velko {

SimulatedEndRequests::SimulatedEndRequests() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool SimulatedEndRequests::take() {
  std::uint64_t count = 0;
  while (::read(fd_.get(), &count, sizeof count) < 0) {
    // With nothing pending the non-blocking read fails and ends here.
    if (errno != EINTR) return false;
  }
  return count > 0;
}

void SimulatedEndRequests::request() {
  const std::uint64_t one = 1;
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace velko
