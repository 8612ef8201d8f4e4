#pragma once
// The operating-system services the program runs on, chosen once at start:
// `system_platform()` for this system, a simulated set for the tests. The
// application hands the record to whoever needs a service.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/app_paths.hpp"
#include "platform/audio.hpp"
#include "platform/clock.hpp"
#include "platform/desktop_backend.hpp"
#include "platform/end_requests.hpp"
#include "platform/engine_processes.hpp"
#include "platform/engine_threads.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/isolated_work.hpp"
#include "platform/key_state.hpp"
#include "platform/launcher.hpp"
#include "platform/library_loader.hpp"
#include "platform/loopback.hpp"
#include "platform/media.hpp"
#include "platform/process_runner.hpp"
#include "platform/secret_store.hpp"
#include "platform/single_instance.hpp"
#include "platform/system_facts.hpp"
#include "platform/system_registration.hpp"
#include "platform/user_folders.hpp"
#include "platform/window_frames.hpp"

namespace velko {

struct Platform {
  // Where the program keeps its files, for an application identifier.
  std::function<AppPaths(std::string_view identifier)> app_paths;
  std::shared_ptr<UserFolders> user_folders;
  std::shared_ptr<Clock> clock;
  // A keyboard-state connection of its own for one watcher thread; null when
  // the state cannot be read (no display).
  std::function<std::unique_ptr<KeyboardState>()> open_keyboard;
  std::shared_ptr<DesktopConnection> desktop;  // capture and injection
  std::shared_ptr<AudioHost> audio;            // the microphone
  std::shared_ptr<MediaConnection> media;      // media sessions and per-program volumes
  std::shared_ptr<Launcher> launcher;
  // Jobs run apart from the program with limits (a child process).
  std::shared_ptr<IsolatedWork> isolated_work;
  std::shared_ptr<LoopbackNetwork> loopback;  // local listeners on 127.0.0.1
  std::function<SystemFacts()> gather_system_facts;
  // The room on the disk a descriptor's file is on; nothing when the system
  // cannot tell. Unset where no backend asks the system.
  std::function<std::optional<DiskSpace>(int fd)> disk_space_of;
  std::shared_ptr<ProcessRunner> processes;  // outside programs run to their end
  std::shared_ptr<LibraryLoader> libraries;  // shared libraries loaded at run time
  // The store of the session token and similar secrets.
  std::function<std::shared_ptr<SecretStore>(const SecretStoreOptions&)> open_secret_store;

  // What the desktop framework builds its services on.
  std::function<std::unique_ptr<ShortcutGrab>()> open_shortcut_grab;
  ClaimSingleInstance claim_single_instance;
  std::shared_ptr<SystemRegistration> registration;
  // Requests about window frames; null where the windows have none to ask.
  std::shared_ptr<WindowFrames> window_frames;
  // Starts watching the system's requests that the program end; null where
  // there are none to watch, and the answer is null when they cannot be.
  std::function<std::shared_ptr<EndRequests>()> watch_end_requests;
  // Whether a graphics processor can draw for the program; null when that
  // cannot be told, which counts as yes.
  std::function<bool()> graphics_hardware;
  // The web engine's renderer processes, told by the engine's process
  // program; null where they cannot be watched.
  EngineProcessesFor engine_processes;
  // The engine's drawing and compositor threads in this process; null where
  // they cannot be read.
  EngineThreadsReader engine_threads;
};

// The services of the system the program was built for.
Platform system_platform();

}  // namespace velko
