#pragma once
// Another user of the machine acting in a folder the user shares: a child
// that drops to that user (nobody) before it acts, so what it makes is
// truly its own, as the kernel records it. The tests run as root.

#include <functional>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::testing {

inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// Runs `act` (plain system calls only: the child of a threaded process)
// as the other user; whether the child dropped to it and `act` succeeded.
inline bool as_other_user(const std::function<bool()>& act) {
  const pid_t child = ::fork();
  if (child == 0) {
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherGid, kOtherGid, kOtherGid) == 0 &&
                         ::setresuid(kOtherUid, kOtherUid, kOtherUid) == 0;
    ::_exit(dropped && act() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velko::testing
