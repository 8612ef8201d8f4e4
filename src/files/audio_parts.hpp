#pragma once
// The file task `audio_parts`: the audio of one recording cut by ffmpeg into
// ten-minute mono MP3 parts in the process's private temporary folder, for
// the interface to read back one by one with `read_base64`.

#include <filesystem>
#include <string>

#include "files/file_task.hpp"
#include "files/task_inputs.hpp"
#include "host/app_handle.hpp"

namespace velko {

// ffmpeg's segment pattern for the parts in `folder`: a "%" of the folder's
// own path doubled, so that ffmpeg reads it as a "%".
std::string audio_part_pattern(const std::filesystem::path& folder);

// The parts in name order, or "Ese archivo no tiene audio" when ffmpeg
// wrote none. ffmpeg reads the input the guard opened by this process's
// /proc name of its descriptor, never by the input's own name; only a
// regular file goes to it.
FileTaskResult task_audio_parts(AppHandle& app, const TaskInput& input);

}  // namespace velko
