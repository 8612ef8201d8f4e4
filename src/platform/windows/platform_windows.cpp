// The Windows services: Win32, COM (Core Audio, UI Automation), the
// Windows Runtime's media transport controls, the registry and the
// Credential Manager. A facility this build lacks answers as a missing one
// does on any system: null, or a rejection.

#include "platform/platform.hpp"
#include "platform/windows/accessibility_uia.hpp"
#include "platform/windows/audio_wasapi.hpp"
#include "platform/windows/desktop_win32.hpp"
#include "platform/windows/end_requests_win32.hpp"
#include "platform/windows/folders_known.hpp"
#include "platform/windows/foreground_win32.hpp"
#include "platform/windows/key_grab_win32.hpp"
#include "platform/windows/key_state_win32.hpp"
#include "platform/windows/launcher_windows.hpp"
#include "platform/windows/library_loader_windows.hpp"
#include "platform/windows/loopback_windows.hpp"
#include "platform/windows/media_smtc.hpp"
#include "platform/windows/process_runner_windows.hpp"
#include "platform/windows/registration_registry.hpp"
#include "platform/windows/secret_store_credman.hpp"
#include "platform/windows/single_instance_windows.hpp"
#include "platform/windows/system_facts_windows.hpp"
#include "platform/windows/window_frames_dwm.hpp"

namespace velko {

Platform system_platform() {
  Platform platform;
  platform.app_paths = [](std::string_view identifier) { return windows_app_paths(identifier); };
  platform.user_folders = std::make_shared<KnownUserFolders>();
  platform.clock = std::make_shared<SystemClock>();
  platform.open_keyboard = [] { return open_win32_keyboard_state(); };
  platform.desktop = std::make_shared<DesktopConnection>(
      [] { return open_win32_desktop(make_win32_foreground(), make_uia_accessibility()); });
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
  platform.launcher = make_windows_launcher();
  platform.loopback = make_windows_loopback_network();
  platform.processes = make_windows_process_runner();
  platform.open_secret_store = [](const SecretStoreOptions& options) { return make_credential_manager_store(options); };
  platform.claim_single_instance = [](std::string_view name, const std::vector<std::string>& arguments,
                                      const std::string& working_folder, SingleInstance::Handler handler) {
    return claim_windows_single_instance(name, arguments, working_folder, std::move(handler));
  };
  platform.registration = std::make_shared<RegistryRegistration>();
  platform.open_shortcut_grab = []() -> std::unique_ptr<ShortcutGrab> { return std::make_unique<Win32KeyGrab>(); };

  // Last: the facts ask the process runner for PowerShell's adapter list.
  platform.gather_system_facts = [processes = platform.processes] {
    return gather_windows_system_facts(processes.get());
  };
  // Qt WebEngine draws into the top-level window: the framework adds no
  // container window class of its own beside WebView2's.
  platform.window_frames = make_dwm_window_frames(web_view_child_classes(L""));
  return platform;
}

}  // namespace velko
