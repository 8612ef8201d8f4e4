/*
 * Carries X error codes from Xlib's callback to the thread that checks for them.
 */
#include "platform/linux/x11_errors.hpp"

#include <X11/Xlib.h>

namespace velko {
namespace {

thread_local int last_x_error = 0;

int remember_x_error(Display*, XErrorEvent* event) {
  // Later errors overwrite earlier ones.
  last_x_error = event->error_code;
  return 0;
}

}  // namespace

void begin_x_error_check() {
  XSetErrorHandler(remember_x_error);
  last_x_error = 0;
}

int x_error_code() { return last_x_error; }

}  // namespace velko
