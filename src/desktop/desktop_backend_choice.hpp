#pragma once
// Which capture and injection backend the desktop commands use.

#include <expected>
#include <memory>
#include <string>

#include "common/app_handle.hpp"
#include "platform/desktop_backend.hpp"

namespace velko {

using BackendChoice = std::expected<std::shared_ptr<DesktopBackend>, std::string>;

// The backend registered with the application (the simulated one of a
// scenario, for instance); otherwise the X11 backend of $DISPLAY, which is
// then registered so later commands reuse it. The error is the platform's
// reason when neither exists.
BackendChoice desktop_backend(AppHandle& app);

}  // namespace velko
