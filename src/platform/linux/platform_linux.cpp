// The Linux services: X11, PulseAudio, D-Bus, XDG folders and desktop entries.

#include "platform/linux/audio_pulse.hpp"
#include "platform/linux/desktop_x11.hpp"
#include "platform/linux/end_signals_posix.hpp"
#include "platform/linux/engine_processes_linux.hpp"
#include "platform/linux/engine_threads_linux.hpp"
#include "platform/linux/folders_xdg.hpp"
#include "platform/linux/isolated_work_linux.hpp"
#include "platform/linux/key_grab_x11.hpp"
#include "platform/linux/key_state_x11.hpp"
#include "platform/linux/launcher_linux.hpp"
#include "platform/linux/loopback_linux.hpp"
#include "platform/linux/media_mpris.hpp"
#include "platform/linux/process_runner_linux.hpp"
#include "platform/linux/registration_xdg.hpp"
#include "platform/linux/secret_store_linux.hpp"
#include "platform/linux/single_instance_unix.hpp"
#include "platform/linux/system_facts_linux.hpp"
#include "platform/linux/window_frames_x11.hpp"
#include "platform/platform.hpp"

namespace velko {

// Fills in the table of Linux services and returns it by value. Some members are objects created
// here once and shared through their pointers; others are callables whose work runs at each call,
// so their failures appear there and not while the table is built. The desktop and media
// connections are given a factory instead of a finished backend. The order of assignment matters
// in one place: the isolated work is handed the process runner, which has to be set before it.
Platform system_platform() {
  Platform platform;
  platform.app_paths = [](std::string_view identifier) { return xdg_app_paths(identifier); };
  platform.user_folders = std::make_shared<XdgUserFolders>(xdg_home_folder(), xdg_config_home());
  platform.clock = std::make_shared<SystemClock>();
  platform.open_keyboard = [] { return open_x11_keyboard_state(); };
  platform.desktop = std::make_shared<DesktopConnection>([] { return make_desktop_backend(); });
  platform.audio = make_pulse_audio_host();
  platform.media = std::make_shared<MediaConnection>([] { return make_linux_media_backend(); });
  platform.launcher = make_desktop_launcher();
  // No search path is given, so program names are looked up in the PATH of the environment at the
  // time of each lookup.
  platform.processes = make_process_runner();
  // The PDF helper runs through the same runner as every outside program.
  platform.isolated_work = make_child_process_work(helper_beside_executable(), platform.processes);
  platform.loopback = make_loopback_network();
  platform.gather_system_facts = [] { return gather_linux_system_facts(); };
  platform.disk_space_of = [](int fd) { return linux_disk_space_of(fd); };
  platform.libraries = make_library_loader();
  platform.open_secret_store = [](const SecretStoreOptions& options) { return make_linux_secret_store(options); };
  platform.open_shortcut_grab = [] { return std::make_unique<X11KeyGrab>(); };
  platform.claim_single_instance =
      [](std::string_view name, const std::vector<std::string>& arguments, const std::string& working_folder,
         SingleInstance::Handler handler) -> std::expected<std::unique_ptr<SingleInstance>, std::string> {
    // Looked up at each claim, so a missing runtime folder fails only the claim, with its own
    // error text, and the rest of the platform stays usable.
    auto folder = private_runtime_folder();
    if (!folder) return std::unexpected(folder.error());
    // The handler was taken by value and is moved on, so it is gone from this call afterwards; on
    // the error return above it is simply dropped.
    return claim_unix_single_instance(name, arguments, working_folder, std::move(handler), *folder);
  };
  platform.registration = std::make_shared<DesktopEntryRegistration>();
  platform.window_frames = make_x11_window_frames();
  platform.watch_end_requests = [] { return watch_end_signals(); };
  platform.graphics_hardware = [] { return linux_graphics_hardware(); };
  platform.engine_processes = [](const std::filesystem::path& engine_program) {
    return linux_engine_processes(engine_program);
  };
  platform.engine_threads = [] { return linux_engine_threads(); };
  return platform;
}

}  // namespace velko
