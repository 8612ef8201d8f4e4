#include "platform/open_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velko {

UniqueFd reopen_descriptor(int fd, int flags) {
  // The descriptor's link in /proc is the open file itself, not a path
  // walked again.
  return UniqueFd(::open(fmt::format("/proc/self/fd/{}", fd).c_str(), flags | O_CLOEXEC));
}

std::string descriptor_name(int fd) { return fmt::format("/proc/{}/fd/{}", ::getpid(), fd); }

}  // namespace velko
