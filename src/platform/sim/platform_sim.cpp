#include "platform/sim/platform_sim.hpp"

#include "platform/sim/audio_sim.hpp"
#include "platform/sim/clock_sim.hpp"
#include "platform/sim/desktop_sim.hpp"
#include "platform/sim/isolated_work_sim.hpp"
#include "platform/sim/key_state_sim.hpp"
#include "platform/sim/launcher_sim.hpp"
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
  platform.clock = std::make_shared<VirtualClock>();
  platform.open_keyboard = [] { return std::make_unique<ScriptedKeyboard>(); };
  platform.desktop = std::make_shared<DesktopConnection>(make_simulated_desktop()->backend());
  platform.audio = std::make_shared<SimulatedAudioHost>(SimulatedAudioHost::Script{.has_device = false});
  platform.launcher = std::make_shared<RecordingLauncher>();
  platform.isolated_work = std::make_shared<InProcessWork>();
  platform.gather_system_facts = [] { return SystemFacts{}; };
  platform.open_shortcut_grab = [] { return std::make_unique<MemoryShortcuts>(); };
  return platform;
}

}  // namespace velko
