#pragma once
// The request that the process stop: made once when the program ends, read
// by every wait on the outside world (a listener, a download, a child
// program) so that it ends early instead of holding the exit.

namespace velko {

// From any thread, any number of times.
void request_stop();
bool stop_requested();
// Takes the request back, for a process that runs the program's work again
// after a stop (the tests do).
void clear_stop_request();

}  // namespace velko
