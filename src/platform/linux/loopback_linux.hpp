#pragma once
// Loopback TCP on Linux: a non-blocking listening socket on 127.0.0.1, and
// connections read with poll(2) so that every read has its own limit.

#include <memory>

#include "platform/loopback.hpp"

namespace velko {

std::shared_ptr<LoopbackNetwork> make_loopback_network();

}  // namespace velko
