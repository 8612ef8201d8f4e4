#pragma once
// The tasks that hand their work to ffmpeg: a still frame, the sound as MP3
// and a short GIF of a video, and the runner they and the audio parts share.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "files/file_task.hpp"
#include "files/task_inputs.hpp"
#include "host/app_handle.hpp"

namespace velko {

inline constexpr std::string_view kGifFilter =
    "fps=12,scale=480:-1:flags=lanczos,split[a][b];[a]palettegen=max_colors=128[p];[b][p]paletteuse";

// Makes sure ffmpeg is there (downloading it on first use), runs it with
// "-hide_banner -loglevel error -y" and the task's arguments, and waits for
// it without a time limit. Exit code 0 is success; any other answers
// "ffmpeg: {}" with the last line of its error output, or "falló".
std::expected<void, std::string> run_ffmpeg(AppHandle& app, const std::vector<std::string>& arguments);

// The last line of an error output: cut at line feeds, a carriage return
// before a line feed dropped, a final line feed opening no empty line.
std::string last_output_line(std::string_view output);

// Only a regular file goes to ffmpeg; anything else, or an input the walk
// did not reach, answers "No pude abrir {}: {}".
std::expected<void, std::string> ffmpeg_can_read(const TaskInput& input);

// ffmpeg reads the input the guard opened by this process's /proc name of
// its descriptor, never by the input's own name.
std::expected<std::filesystem::path, std::string> task_frame(AppHandle& app, const TaskInput& input, double seconds);
std::expected<std::filesystem::path, std::string> task_extract_audio(AppHandle& app, const TaskInput& input);
// `length` is brought into 1..20 seconds.
std::expected<std::filesystem::path, std::string> task_gif(AppHandle& app, const TaskInput& input, double start,
                                                           double length);

// The per-file steps with their options: "segundo" (0); "desde" (0) and
// "segundos" (5).
FileTaskResult frame_with_options(AppHandle& app, const std::vector<TaskInput>& inputs, const Json& options);
FileTaskResult gif_with_options(AppHandle& app, const std::vector<TaskInput>& inputs, const Json& options);

}  // namespace velko
