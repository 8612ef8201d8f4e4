#pragma once
// A platform that touches nothing of the system, for the tests: a virtual
// clock, keyboards that hold nothing, a simulated desktop without monitors,
// a microphone that is missing, a launcher that records, loopback
// connections in memory on the virtual clock, no user folders, fixed
// computer facts, in-memory shortcuts, a registration that records,
// scripted outside programs and no shared libraries. The framework's other
// services are left out: only the core runs on it.

#include "platform/platform.hpp"

namespace velko {

Platform simulated_platform();

}  // namespace velko
