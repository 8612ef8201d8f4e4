#pragma once
// The task `remove_bg`: each picture beside itself as "{} (sin fondo)".png.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "files/task_inputs.hpp"
#include "host/app_handle.hpp"

namespace velko {

// The picture is read only through the descriptor the guard opened; the
// output is made in the folder the run's checks hold.
std::expected<std::filesystem::path, std::string> remove_background(AppHandle& app, const TaskInput& input);

// For tests: called with each output's path once it is made, before its
// bytes are written (where a swap of a folder of its path is to be tried).
using BackgroundOutputHook = std::function<void(const std::filesystem::path&)>;
void set_background_output_hook(BackgroundOutputHook hook);

}  // namespace velko
