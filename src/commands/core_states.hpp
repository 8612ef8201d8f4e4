#pragma once
// The shared states registered once at start, before any command runs: by
// the program, the harness and the tests alike.

#include "host/app_handle.hpp"

namespace velko {

// `OverlayPinned` (false), `RecorderState` (no recording), `DroppedPaths`
// (empty) and the `WallClock` of saved items (the system's). The settings
// state comes with set-up, which loads the file first.
void register_core_states(ManagedStates& states);

}  // namespace velko
