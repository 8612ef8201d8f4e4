// The Windows services: Win32, COM (Core Audio, UI Automation), the
// Windows Runtime's media transport controls, the registry and the
// Credential Manager. A facility this build lacks answers as a missing one
// does on any system: null, or a rejection.

#include "platform/platform.hpp"
#include "platform/windows/audio_wasapi.hpp"
#include "platform/windows/end_requests_win32.hpp"
#include "platform/windows/folders_known.hpp"
#include "platform/windows/library_loader_windows.hpp"
#include "platform/windows/media_smtc.hpp"
#include "platform/windows/system_facts_windows.hpp"

namespace velko {

Platform system_platform() {
  Platform platform;
  platform.app_paths = [](std::string_view identifier) { return windows_app_paths(identifier); };
  platform.user_folders = std::make_shared<KnownUserFolders>();
  platform.clock = std::make_shared<SystemClock>();
  // Until a backend opens it, capture and injection are refused, as where no display opens.
  platform.desktop = std::make_shared<DesktopConnection>(
      []() -> DesktopChoice { return std::unexpected(std::string("no desktop backend in this build")); });
  // Work apart needs a copy of the program's memory (fork), which Windows
  // cannot make: the jobs run in the program, as where no isolation exists.
  platform.isolated_work = nullptr;
  platform.libraries = make_windows_library_loader();
  platform.audio = make_wasapi_audio_host();
  platform.media = std::make_shared<MediaConnection>([] { return make_windows_media_backend(); });
  platform.watch_end_requests = [] { return watch_windows_end_requests(); };
  // No render-node test on Windows: every session has a display adapter
  // (the basic one at least), which counts as yes.
  platform.graphics_hardware = nullptr;

  // Last: the facts ask the process runner for PowerShell's adapter list.
  platform.gather_system_facts = [processes = platform.processes] {
    return gather_windows_system_facts(processes.get());
  };
  return platform;
}

}  // namespace velko
