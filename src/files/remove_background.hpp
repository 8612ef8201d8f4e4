#pragma once
// The task `remove_bg`: each picture beside itself as "{} (sin fondo)".png.

#include <expected>
#include <filesystem>
#include <string>

#include "files/task_inputs.hpp"
#include "host/app_handle.hpp"

namespace velko {

// The picture is read only through the descriptor the guard opened; the
// output is made in the folder the run's checks hold.
std::expected<std::filesystem::path, std::string> remove_background(AppHandle& app, const TaskInput& input);

}  // namespace velko
