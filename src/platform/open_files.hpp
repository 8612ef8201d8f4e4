#pragma once
// A file this process holds open, named anew by the system's own name for
// the descriptor: opening that name leads to the file held, whatever its
// path leads to by now.

#include <string>

#include "common/file_io.hpp"

namespace velko {

// A new open file description (an offset of its own) of the file `fd`
// holds, opened with `flags` and O_CLOEXEC; invalid, errno set, on failure.
UniqueFd reopen_descriptor(int fd, int flags);

// The name another program of this user opens the file `fd` holds by, for
// as long as this process keeps `fd` open.
std::string descriptor_name(int fd);

}  // namespace velko
