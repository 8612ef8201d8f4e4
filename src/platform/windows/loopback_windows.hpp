#pragma once
// Loopback TCP on Windows: a non-blocking Winsock listener on 127.0.0.1
// that no other program may bind over (SO_EXCLUSIVEADDRUSE), and
// connections read with select so that every read has its own limit, and
// each peer's user told from the process that holds its socket.

#include <memory>

#include "platform/loopback.hpp"

namespace velko {

std::shared_ptr<LoopbackNetwork> make_windows_loopback_network();

}  // namespace velko
