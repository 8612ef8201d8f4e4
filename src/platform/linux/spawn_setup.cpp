/*
 * Holds one posix_spawn action list and one attribute object for as long as the wrapper lives, and
 * fills them in for a child that should take over neither stray descriptors nor this process's
 * signal settings.
 */
#include "platform/linux/spawn_setup.hpp"

#include <csignal>

#include <unistd.h>

namespace velko {

SpawnSetup::SpawnSetup() {
  ::posix_spawn_file_actions_init(&actions_);
  ::posix_spawnattr_init(&attributes_);
}

SpawnSetup::~SpawnSetup() {
  ::posix_spawn_file_actions_destroy(&actions_);
  ::posix_spawnattr_destroy(&attributes_);
}

void SpawnSetup::keep_standard_descriptors_only() {
  ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
}

void SpawnSetup::own_process_group() {
  set_flags(POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes_, 0);
}

void SpawnSetup::own_session() { set_flags(POSIX_SPAWN_SETSID); }

// Setting the flags replaces the earlier ones, so own_process_group and own_session do not add up:
// the later call wins.
void SpawnSetup::set_flags(short flags) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  ::posix_spawnattr_setsigmask(&attributes_, &none);
  ::posix_spawnattr_setsigdefault(&attributes_, &all);
}

}  // namespace velko
