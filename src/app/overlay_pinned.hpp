#pragma once
// The managed flag that keeps the overlay on its monitor while set.

#include <atomic>

namespace velko {

struct OverlayPinned {
  std::atomic<bool> pinned{false};
};

}  // namespace velko
