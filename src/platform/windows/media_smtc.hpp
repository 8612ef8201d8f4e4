#pragma once
// Media sessions as the system media transport controls publish them
// (Windows.Media.Control), and the media backend of this system: those
// sessions with the Core Audio sessions of the default output device.

#include <windows.h>
// after windows.h
#include <winstring.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/media.hpp"

namespace velko {

// Null never: a facility whose manager is null while the system has none.
std::shared_ptr<MediaFacility> make_smtc_media();

std::expected<std::shared_ptr<MediaBackend>, std::string> make_windows_media_backend();

// Whether a GlobalSystemMediaTransportControlsSessionPlaybackStatus value
// is Playing (4).
bool is_playing_status(int status);

// Whether a cover stream of `size` bytes is read: 1..max_bytes.
bool thumbnail_size_fits(std::uint64_t size, std::uint64_t max_bytes);

// UTF-8 of a Windows Runtime string; empty for the null string.
std::string text_of_hstring(HSTRING text);

}  // namespace velko
