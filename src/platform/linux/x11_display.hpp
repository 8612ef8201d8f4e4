#pragma once
// An Xlib connection closed when it goes out of scope. Include it after the
// program's own headers: Xlib defines macros (Status, Bool) and a type
// Window that would clash with them.

#include <memory>

#include <X11/Xlib.h>
#undef Status

namespace velko {

struct DisplayCloser {
  void operator()(Display* display) const {
    if (display != nullptr) XCloseDisplay(display);
  }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

}  // namespace velko
