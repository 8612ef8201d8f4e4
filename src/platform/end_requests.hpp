#pragma once
// The system asking the program to end: a logout, `kill`, Ctrl+C in the
// terminal it was started from. The application's event loop watches the
// descriptor and ends as its own quit does; a second request while it ends
// ends the process at once, so a teardown that hangs can still be stopped.

namespace velko {

class EndRequests {
 public:
  virtual ~EndRequests() = default;
  // Readable once a request has come, until `take` empties it.
  virtual int descriptor() const = 0;
  // Whether a request came since the last call.
  virtual bool take() = 0;
};

}  // namespace velko
