// The Windows services: Win32, COM (Core Audio, UI Automation), the
// Windows Runtime's media transport controls, the registry and the
// Credential Manager. A facility this build lacks answers as a missing one
// does on any system: null, or a rejection.

#include "platform/platform.hpp"

namespace velko {

Platform system_platform() {
  Platform platform;
  return platform;
}

}  // namespace velko
