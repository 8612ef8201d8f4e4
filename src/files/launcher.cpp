/*
 * Borrows the launcher from the app's platform, which must have one.
 */
#include "files/launcher.hpp"

#include "platform/platform.hpp"

namespace velko {

Launcher& launcher_for(AppHandle& app) { return *app.platform().launcher; }

}  // namespace velko
