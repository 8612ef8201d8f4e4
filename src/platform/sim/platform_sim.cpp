/*
 * Fills a Platform with simulated services that live in memory. Some members are one object held
 * by a shared pointer, others are functions that produce their answer at each call. The order
 * matters in one place: the virtual clock comes before the loopback connections, which are given
 * that same clock.
 */
#include "platform/sim/platform_sim.hpp"

#include "platform/sim/audio_sim.hpp"
#include "platform/sim/clock_sim.hpp"
#include "platform/sim/desktop_sim.hpp"
#include "platform/sim/isolated_work_sim.hpp"
#include "platform/sim/key_state_sim.hpp"
#include "platform/sim/launcher_sim.hpp"
#include "platform/sim/loopback_sim.hpp"
#include "platform/sim/media_sim.hpp"
#include "platform/sim/process_sim.hpp"
#include "platform/sim/registration_sim.hpp"
#include "platform/sim/secret_store_sim.hpp"
#include "platform/sim/shortcuts_sim.hpp"

namespace velko {
namespace {

class NoUserFolders final : public UserFolders {
 public:
  std::optional<std::filesystem::path> known_folder(KnownFolder) const override { return std::nullopt; }
};

}  // namespace

Platform simulated_platform() {
  Platform platform;
  platform.app_paths = [](std::string_view) { return AppPaths{}; };
  platform.user_folders = std::make_shared<NoUserFolders>();
  auto clock = std::make_shared<VirtualClock>();
  // Handed to the loopback below as well; with two separate clocks, time on the connections and
  // time on the platform would drift apart.
  platform.clock = clock;
  platform.open_keyboard = [] { return std::make_unique<ScriptedKeyboard>(); };
  platform.desktop = std::make_shared<DesktopConnection>(make_simulated_desktop()->backend());
  platform.audio = std::make_shared<SimulatedAudioHost>(SimulatedAudioHost::Script{.has_device = false});
  platform.media = std::make_shared<MediaConnection>(make_simulated_media()->backend());
  platform.launcher = std::make_shared<RecordingLauncher>();
  platform.isolated_work = std::make_shared<InProcessWork>();
  platform.loopback = std::make_shared<SimulatedLoopback>(clock);
  platform.gather_system_facts = [] { return SystemFacts{}; };
  platform.processes = std::make_shared<ScriptedProcessRunner>();
  platform.libraries = std::make_shared<NoLibraries>();
  // Each call makes a new grab with its own sets, so a shortcut registered through one is unknown
  // to the next.
  platform.open_shortcut_grab = [] { return std::make_unique<MemoryShortcuts>(); };
  platform.registration = std::make_shared<MemoryRegistration>();
  // One store for every set of options, so a test reads back what a command kept.
  auto secrets = std::make_shared<MemorySecretStore>();
  // The captured pointer keeps the store alive after this function returns; the options are
  // ignored.
  platform.open_secret_store = [secrets](const SecretStoreOptions&) { return secrets; };
  return platform;
}

}  // namespace velko
