#pragma once
// What every program started here is spawned with: the file actions and
// attributes of posix_spawn, released on every way out.

#include <spawn.h>

namespace velko {

class SpawnSetup {
 public:
  SpawnSetup();
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Closes every descriptor above standard error in the child; comes after
  // the actions that set up 0-2. Not every descriptor of this process is
  // close-on-exec (the web engine's sockets, pipes and shared memory, the
  // web storage's lock files, a debugging listener), and a child holding
  // one keeps what is behind it alive after the program ends.
  void keep_standard_descriptors_only();
  // The child starts a process group of its own (so that it can be ended
  // whole), with no blocked signal and every signal at its default.
  void own_process_group();
  // The child starts a session of its own, with no blocked signal and every
  // signal at its default: it lives on apart from the program.
  void own_session();

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  void set_flags(short flags);

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

}  // namespace velko
