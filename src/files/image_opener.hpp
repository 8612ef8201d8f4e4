#pragma once
// The program among the Open-with choices of the usual image types: the
// platform's registration runs once per version and executable, recorded by
// the marker `abrir-con.txt` in the app data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_registration.hpp"

namespace velko {

inline constexpr std::string_view kOpenWithMarker = "abrir-con.txt";

// "0.9.32|" and the executable's path (not valid UTF-8 replaced), with no
// line break.
std::string open_with_marker_text(const std::filesystem::path& executable);

// Registers unless the marker in `folder` holds exactly the expected text.
// The marker is written only once the registration succeeded, so a failed
// one is tried again at the next start. Silent; without an executable path
// it does nothing. Touches no application state: it runs on a thread of its
// own.
void register_image_open_with(SystemRegistration& registration, const std::filesystem::path& folder,
                              const std::optional<std::filesystem::path>& executable);

}  // namespace velko
