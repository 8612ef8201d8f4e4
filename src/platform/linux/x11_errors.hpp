#pragma once
// Xlib reports protocol errors through one process-wide handler, whose
// default ends the process. The backends' handler records the failing
// request's code for the thread that provoked it instead; once installed it
// stays, so no thread ever restores the default under another one.

namespace velko {

// Installs the recording handler (again, should another have replaced it)
// and clears the calling thread's code.
void begin_x_error_check();
// The code of the calling thread's last failed request since
// `begin_x_error_check`; 0 when none failed. Sync the display first.
int x_error_code();

}  // namespace velko
