/*
 * Hands the registry one default-built shared object for each of five state types; rows such as
 * pin_overlay_here and start_recording name these types in their state<> sources.
 */
#include "commands/core_states.hpp"

#include "app/overlay_pinned.hpp"
#include "desktop/recorder.hpp"
#include "files/dropped_paths.hpp"
#include "files/private_temp.hpp"
#include "gallery/saved_items.hpp"

namespace velko {

void register_core_states(ManagedStates& states) {
  states.manage(std::make_shared<OverlayPinned>());
  states.manage(std::make_shared<RecorderState>());
  states.manage(std::make_shared<DroppedPaths>());
  states.manage(std::make_shared<PrivateTempFolder>());
  states.manage(std::make_shared<WallClock>());
}

}  // namespace velko
