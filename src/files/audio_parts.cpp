/*
 * Has ffmpeg cut a recording's sound into numbered MP3 files, then lists the folder to learn which
 * parts came out. A failed check, folder preparation or run ends the task with its own error.
 */
#include "files/audio_parts.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "common/os_error.hpp"
#include "files/ffmpeg_tasks.hpp"
#include "files/private_temp.hpp"

namespace velko {
namespace fs = std::filesystem;

std::string audio_part_pattern(const fs::path& folder) {
  std::string pattern;
  for (const char ch : folder.string()) {
    pattern.push_back(ch);
    // A folder "/tmp/50%" gives "/tmp/50%%/parte-%03d.mp3".
    if (ch == '%') pattern.push_back('%');
  }
  return pattern + "/parte-%03d.mp3";
}

FileTaskResult task_audio_parts(AppHandle& app, const TaskInput& input) {
  if (auto readable = ffmpeg_can_read(input); !readable) return std::unexpected(std::move(readable.error()));
  auto folder = prepare_private_temp_folder(app);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // At 32 kbit/s a part of 600 seconds takes about 2.4 MB.
  auto ran = run_ffmpeg(app, {"-i", descriptor_path(input), "-vn", "-ac", "1", "-ar", "16000", "-b:a", "32k", "-f",
                              "segment", "-segment_time", "600", audio_part_pattern(*folder)});
  if (!ran) return std::unexpected(std::move(ran.error()));

  std::error_code error;
  fs::directory_iterator listing(*folder, error);
  if (error) return std::unexpected(os_error_text(error));
  std::vector<fs::path> parts;
  for (; listing != fs::directory_iterator(); listing.increment(error)) parts.push_back(listing->path());
  // A directory lists in no set order; the zero-padded numbers make name order the recording's
  // order up to parte-999.
  std::ranges::sort(parts);
  if (parts.empty()) return std::unexpected(std::string("Ese archivo no tiene audio"));
  return parts;
}

}  // namespace velko
