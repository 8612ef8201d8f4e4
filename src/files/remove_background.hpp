#pragma once
// The task `remove_bg`: each picture beside itself as "{} (sin fondo)".png.

#include <expected>
#include <filesystem>
#include <string>

#include "host/app_handle.hpp"

namespace velko {

std::expected<std::filesystem::path, std::string> remove_background(AppHandle& app, const std::filesystem::path& input);

}  // namespace velko
