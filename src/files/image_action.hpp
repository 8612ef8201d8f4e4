#pragma once
// The image viewer card's two buttons: open an image in its program, or show
// it selected in its folder.

#include <expected>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"

namespace velko {

// `action` is "open" or "reveal"; `path` must be an existing png, jpg, jpeg,
// gif, webp or bmp file.
std::expected<void, std::string> image_action(AppHandle& app, std::string_view path, std::string_view action);

}  // namespace velko
