#pragma once
// Media sessions as MPRIS players on the session bus, and the media backend
// of this system: those players with the PulseAudio sink inputs.

#include <expected>
#include <memory>
#include <string>

#include "platform/media.hpp"

namespace velko {

// Null when the session bus cannot be reached.
std::shared_ptr<MediaFacility> make_mpris_media();

std::expected<std::shared_ptr<MediaBackend>, std::string> make_linux_media_backend();

}  // namespace velko
