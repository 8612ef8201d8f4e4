#pragma once
// Whether mouse input passes through the overlay to the programs below.

#include <atomic>

#include "host/app_handle.hpp"

namespace velko {

// The last click-through value applied to the overlay; true from start.
extern std::atomic<bool> CLICK_THROUGH;

// Makes the overlay ignore cursor events (true) or take them again (false).
// "Falta el overlay" when it is missing; a refused request leaves the flag
// unchanged.
Status set_click_through(AppHandle& app, bool enabled);

}  // namespace velko
