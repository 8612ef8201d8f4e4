#pragma once
// End requests on POSIX: SIGTERM, SIGINT and SIGHUP. The handler only writes
// a byte to a pipe the event loop watches (the self-pipe: nothing else is
// safe inside a handler); a signal that comes after the first one has
// already asked the program to end ends the process as the signal's default
// action would.

#include <memory>

#include "platform/end_requests.hpp"

namespace velko {

// Installs the handlers for as long as the answer lives, and puts back what
// was there before when it goes. Null when the pipe cannot be made, or while
// another watcher lives (the handlers are the process's).
//
// Start it once the embedded browser engine has started: Chromium sets these
// signals back to their default actions when it starts in the process.
std::shared_ptr<EndRequests> watch_end_signals();

}  // namespace velko
