#pragma once
// The file task `audio_parts`: the audio of one recording cut by ffmpeg into
// ten-minute mono MP3 parts in the process's private temporary folder, for
// the interface to read back one by one with `read_base64`.

#include <filesystem>
#include <string>
#include <vector>

#include "files/file_task.hpp"
#include "host/app_handle.hpp"

namespace velko {

// ffmpeg's segment pattern for the parts in `folder`: a "%" of the folder's
// own path doubled, so that ffmpeg reads it as a "%".
std::string audio_part_pattern(const std::filesystem::path& folder);

// The parts in name order, or "Ese archivo no tiene audio" when ffmpeg
// wrote none.
FileTaskResult task_audio_parts(AppHandle& app, const std::vector<std::filesystem::path>& paths);

}  // namespace velko
