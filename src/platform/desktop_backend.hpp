#pragma once
// The capture and injection facilities the desktop commands work through,
// with the clock their pauses run on.

#include <expected>
#include <memory>
#include <string>

#include "platform/capture.hpp"
#include "platform/clock.hpp"
#include "platform/input.hpp"

namespace velko {

struct DesktopBackend {
  std::shared_ptr<CaptureFacility> capture;
  std::shared_ptr<InputFacility> input;
  std::shared_ptr<Clock> clock;
};

// The X11 backend of $DISPLAY, or the reason it cannot be had.
std::expected<std::shared_ptr<DesktopBackend>, std::string> make_desktop_backend();

// The X11 backend of the named display.
std::expected<std::shared_ptr<DesktopBackend>, std::string> open_x11_desktop(const std::string& display_name);

}  // namespace velko
