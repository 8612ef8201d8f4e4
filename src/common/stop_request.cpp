/*
 * Holds one process-wide atomic flag; release stores pair with acquire loads, so a thread that
 * sees the request also sees earlier writes.
 */
#include "common/stop_request.hpp"

#include <atomic>

namespace velko {
namespace {

std::atomic<bool>& flag() {
  static std::atomic<bool> requested{false};
  return requested;
}

}  // namespace

void request_stop() { flag().store(true, std::memory_order_release); }
bool stop_requested() { return flag().load(std::memory_order_acquire); }
void clear_stop_request() { flag().store(false, std::memory_order_release); }

}  // namespace velko
