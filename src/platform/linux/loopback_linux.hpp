#pragma once
// Loopback TCP on Linux: a non-blocking listening socket on 127.0.0.1,
// connections read with poll(2) so that every read has its own limit, and
// each peer's owner looked up over sock_diag.

#include <memory>

#include "platform/loopback.hpp"

namespace velko {

std::shared_ptr<LoopbackNetwork> make_loopback_network();

}  // namespace velko
