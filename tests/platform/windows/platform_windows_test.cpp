// system_platform() on Windows offers every facility this build has.

#include "platform/platform.hpp"
#include "wine_check.hpp"

// Asks system_platform() for one Platform and checks its facilities in turn. Those that are called
// are first tested for being set, so a missing one fails its check instead of being called. The
// desktop needs just an object, whether or not it could be opened.
int test_platform_windows() {
  velko::wine::Check check("platform_windows");
  const velko::Platform platform = velko::system_platform();
  check.that(platform.app_paths && platform.app_paths("com.tarvin.app").config_dir.has_value(), "app paths");
  check.that(platform.user_folders && platform.user_folders->known_folder(velko::KnownFolder::documents),
             "the user's folders");
  check.that(platform.clock != nullptr, "the clock");
  check.that(platform.desktop != nullptr, "the desktop, opened or refused");
  check.that(platform.libraries != nullptr, "the library loader");
  check.that(platform.gather_system_facts && platform.gather_system_facts().logical_processors > 0, "system facts");
  check.that(platform.watch_end_requests && platform.watch_end_requests() != nullptr, "end requests");
  return check.result();
}
