#pragma once
// The program in front through Win32: GetForegroundWindow, the window's
// process (GetWindowThreadProcessId) and title (GetWindowTextW), the
// process's image path (QueryFullProcessImageNameW) and the product version
// of its version resource (GetFileVersionInfoW, VerQueryValueW). Every call
// is safe from any thread: nothing is kept between them.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foreground.hpp"

namespace velko {

// The version quad of a version resource's fixed information, from its
// dwProductVersionMS and dwProductVersionLS words (high half first).
ProductVersion product_version_of(std::uint32_t version_ms, std::uint32_t version_ls);

std::shared_ptr<ForegroundFacility> make_win32_foreground();

}  // namespace velko
