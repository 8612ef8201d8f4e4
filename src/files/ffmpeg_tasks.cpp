#include "files/ffmpeg_tasks.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "files/output_naming.hpp"
#include "files/work_folder.hpp"
#include "platform/platform.hpp"
#include "tools/tool_download.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

std::string seconds_text(double seconds) { return fmt::format("{:.2f}", seconds); }

using ArgumentsFor = std::function<std::vector<std::string>(const std::string& in, const std::string& out)>;

// The file ffmpeg wrote, open, when it holds anything.
std::optional<UniqueFd> written_output(const WorkFolder& work, const std::string& name) {
  auto file = work.open_own_file(name);
  struct stat info {};
  if (!file || ::fstat(file->get(), &info) != 0 || info.st_size == 0) return std::nullopt;
  return std::move(*file);
}

// ffmpeg reads the input through this process's descriptor of it (its
// /proc name leads to the file the guard opened and nowhere else), and
// writes by name ("-y" lets it replace what is there): into a folder of the
// task's own, under the output's name (its extension picks the format),
// where nobody else can swap that name for a link. What it wrote is then
// copied beside the input under a free name, as a new file of the user's.
// A run that fails keeps what ffmpeg had written; one that wrote nothing
// leaves nothing.
std::expected<fs::path, std::string> ffmpeg_into(AppHandle& app, const TaskInput& input, const std::string& stem,
                                                 std::string_view ext, const ArgumentsFor& arguments) {
  if (auto readable = ffmpeg_can_read(input); !readable) return std::unexpected(std::move(readable.error()));
  auto work = WorkFolder::make(app.paths().temp_dir, "velko-tarea");
  if (!work) return std::unexpected(std::move(work.error()));
  const std::string name = fmt::format("{}.{}", stem, ext);
  // Paths go to ffmpeg as the bytes the system names them by.
  auto ran = run_ffmpeg(app, arguments(descriptor_path(input), (work->path() / name).native()));
  const auto written = written_output(*work, name);
  if (!written) {
    if (!ran) return std::unexpected(std::move(ran.error()));
    return std::unexpected(std::string("ffmpeg: no generó ningún archivo"));
  }
  auto output = write_output_copy(written->get(), parent_or_current(input.path), stem, ext);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return output;
}

}  // namespace

std::expected<void, std::string> ffmpeg_can_read(const TaskInput& input) {
  // A FIFO would hold ffmpeg for good, and a device would feed it without end.
  if (input.kind == TaskInput::Kind::file) return {};
  const std::string why = input.exists() ? std::string(kNotRegularFileText) : os_error_text(input.error);
  return std::unexpected(fmt::format("No pude abrir {}: {}", lossy_utf8(input.path.native()), why));
}

std::string last_output_line(std::string_view output) {
  if (output.ends_with('\n')) {
    output.remove_suffix(1);
    if (output.ends_with('\r')) output.remove_suffix(1);
  }
  const std::size_t cut = output.rfind('\n');
  return std::string(cut == std::string_view::npos ? output : output.substr(cut + 1));
}

std::expected<void, std::string> run_ffmpeg(AppHandle& app, const std::vector<std::string>& arguments) {
  auto program = ensure_tool(tools_context(app), ffmpeg_tool(), false);
  if (!program) return std::unexpected(std::move(program.error()));
  ProcessRequest request;
  request.program = std::move(*program);
  request.arguments = {"-hide_banner", "-loglevel", "error", "-y"};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  auto& processes = app.platform().processes;
  if (!processes) return std::unexpected(std::string("no puedo ejecutar programas"));
  auto result = processes->run(request);
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->succeeded()) return {};
  const std::string error = lossy_utf8(result->standard_error);
  return std::unexpected(fmt::format("ffmpeg: {}", error.empty() ? std::string("falló") : last_output_line(error)));
}

std::expected<fs::path, std::string> task_frame(AppHandle& app, const TaskInput& input, double seconds) {
  // "-update" keeps the image writer to the one name: without it a "%d" in
  // the name is a frame-number pattern and names another file.
  return ffmpeg_into(app, input, fmt::format("{} (captura)", file_stem_or_default(input.path)), "jpg",
                     [&](const std::string& in, const std::string& out) {
                       return std::vector<std::string>{
                           "-ss", seconds_text(seconds), "-i", in, "-frames:v", "1", "-q:v", "2", "-update", "1", out};
                     });
}

std::expected<fs::path, std::string> task_extract_audio(AppHandle& app, const TaskInput& input) {
  return ffmpeg_into(app, input, fmt::format("{} (audio)", file_stem_or_default(input.path)), "mp3",
                     [](const std::string& in, const std::string& out) {
                       return std::vector<std::string>{"-i", in, "-vn", "-q:a", "3", out};
                     });
}

std::expected<fs::path, std::string> task_gif(AppHandle& app, const TaskInput& input, double start, double length) {
  const double clamped = std::min(std::max(length, 1.0), 20.0);
  return ffmpeg_into(
      app, input, file_stem_or_default(input.path), "gif", [&](const std::string& in, const std::string& out) {
        return std::vector<std::string>{"-ss", seconds_text(start),     "-t", seconds_text(clamped), "-i", in,
                                        "-vf", std::string(kGifFilter), out};
      });
}

FileTaskResult frame_with_options(AppHandle& app, const std::vector<TaskInput>& inputs, const Json& options) {
  return run_per_input(
      inputs, [&](const TaskInput& input) { return task_frame(app, input, number_option(options, "segundo", 0.0)); });
}

FileTaskResult gif_with_options(AppHandle& app, const std::vector<TaskInput>& inputs, const Json& options) {
  return run_per_input(inputs, [&](const TaskInput& input) {
    return task_gif(app, input, number_option(options, "desde", 0.0), number_option(options, "segundos", 5.0));
  });
}

}  // namespace velko
