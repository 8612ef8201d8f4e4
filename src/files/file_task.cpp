/*
 * Runs a named file task for a command and answers the paths it made. Path texts enter at
 * invoke_file_task, pass the guard, and reach file_task as opened inputs; file_task finds the
 * task's row in one static table and calls it with those inputs and the JSON options. Rows that
 * handle their inputs one by one share run_each, which stops at the first error. The scoped
 * objects for output folders and left-out links must stand before the task starts and last until
 * its answer is built. Some rows read inputs.front() without a test, so callers must pass at least
 * one input.
 */
#include "files/file_task.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/text.hpp"
#include "corporeo/letter_task.hpp"
#include "files/audio_parts.hpp"
#include "files/csv_workbook.hpp"
#include "files/docx_writer.hpp"
#include "files/failure_texts.hpp"
#include "files/ffmpeg_tasks.hpp"
#include "files/image_tasks.hpp"
#include "files/left_out_links.hpp"
#include "files/office_pdf.hpp"
#include "files/output_naming.hpp"
#include "files/path_guard.hpp"
#include "files/pdf_tasks.hpp"
#include "files/remove_background.hpp"
#include "files/unzip_task.hpp"
#include "files/user_paths.hpp"
#include "files/zip_tasks.hpp"
#include "platform/platform.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// task_write_txt puts these three bytes ahead of the text, the UTF-8 signature by which some
// readers recognise the encoding.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A link met inside a folder input (one being zipped, or listed for its
// images or PDFs) leads only where the guard lets a path lead: walked as
// the guard walks, its real target is opened there (never through a link
// swapped in since, nor through another user's link) and read in its
// place; a link the guard refuses is left out. One that leads nowhere
// answers the system's error, as any file that cannot be opened.
std::optional<LinkTarget> guarded_link_target(AppHandle& app, const fs::path& link) {
  // A refusal here becomes nullopt, not an error: the caller then skips the link and goes on,
  // while an errno value tells it that opening failed.
  auto checked = check_guarded_path(app, link.native());
  if (!checked) return std::nullopt;
  // Must be set before walk_checked, which reads the rule from this object while it follows links.
  checked->links = LinkOwners::user_or_root;
  auto entry = walk_checked(*checked, true);
  if (!entry) {
    // An error number of 0 marks a refusal by the walk rather than a system failure, so it is
    // answered like the refusal above; other numbers are passed on as they are.
    if (entry.error().error == 0) return std::nullopt;
    return std::unexpected(entry.error().error);
  }
  // The walk can succeed and still end at a name that is not there, as with a dangling link;
  // ENOENT says so.
  if (!entry->exists()) return std::unexpected(ENOENT);
  // O_NONBLOCK keeps the open from waiting for a writer when the target is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the process's controlling one.
  return open_entry(*entry, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

// The judge holds `app` by reference, so it must not outlive it; the rows pass it straight to a
// task that uses it during the call.
LinkJudge link_judge(AppHandle& app) {
  return [&app](const fs::path& link) { return guarded_link_target(app, link); };
}

// Whether nothing is at a place a writing task was given (links followed).
bool is_missing(const fs::path& path) {
  // Other failures, such as EACCES, do not count as missing, since something may well be there.
  // ENOTDIR does count: a file stands where the path needs a folder. The order of the tests
  // matters, as errno means something only after stat has failed.
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// After a failure: an input that is not there, said as the readers say it,
// rather than as whatever library met it first worded it; the walk that
// opened the inputs tells. The writing tasks take their first path as a
// place: only its folder must exist. (Some tasks read only their first
// input, so a missing later one is no failure by itself.)
std::optional<std::string> missing_input(std::string_view task, const std::vector<TaskInput>& inputs) {
  if (task == "write_txt" || task == "write_docx") {
    // For a first path /home/a/new/x.txt that is no folder, this tests /home/a/new; the absence of
    // x.txt itself is no failure.
    const fs::path folder = write_target_folder(inputs.front().path);
    if (is_missing(folder)) return missing_folder_text(folder);
    return std::nullopt;
  }
  for (const TaskInput& input : inputs) {
    // The first missing input in order is the one named. An input that failed for another reason,
    // such as a denied permission, leaves the task's own error text in place.
    if (!input.exists() && (input.error == ENOENT || input.error == ENOTDIR)) return missing_file_text(input.path);
  }
  return std::nullopt;
}

// One hook for the whole process, handed out by reference so that the setter and invoke_file_task
// reach the same object.
InputsCheckedHook& inputs_checked_hook() {
  static InputsCheckedHook hook;
  return hook;
}

// Built on the first call and kept from then on, so references and spans to it stay valid between
// calls. The row functions capture nothing; what a run needs comes in through its arguments.
// file_task takes the first row whose name matches, so a second row under the same name would
// never run.
const std::vector<FileTaskRow>& rows() {
  // Each task joins this table with the work that builds it.
  static const std::vector<FileTaskRow> table{
      {"write_txt", [](AppHandle& app, const std::vector<TaskInput>& inputs,
                       const Json& options) { return task_write_txt(app, paths_of(inputs), options); }},
      {"write_docx",
       [](AppHandle&, const std::vector<TaskInput>& inputs, const Json& options) -> FileTaskResult {
         const std::string name = text_option(options, "nombre", "documento de Velko");
         if (has_control_character(name)) return std::unexpected(std::string(kControlInNameText));
         auto written =
             task_write_docx(write_target_folder(inputs.front().path), name, text_option(options, "texto", ""));
         if (!written) return std::unexpected(std::move(written.error()));
         return std::vector<fs::path>{std::move(*written)};
       }},
      {"office_pdf",
       [](AppHandle& app, const std::vector<TaskInput>& inputs, const Json&) {
         // One converter is obtained before the loop and serves all the inputs; the worker may
         // refer to it because run_per_input returns before it goes out of scope.
         const auto converter = office_converter_for(app);
         return run_per_input(inputs, [&](const TaskInput& input) { return task_office_pdf(*converter, input); });
       }},
      {"img_pdf", [](AppHandle& app, const std::vector<TaskInput>& inputs,
                     const Json&) { return task_img_pdf(inputs, link_judge(app)); }},
      {"pdf_merge", [](AppHandle& app, const std::vector<TaskInput>& inputs,
                       const Json&) { return task_pdf_merge(inputs, link_judge(app)); }},
      {"pdf_split",
       [](AppHandle&, const std::vector<TaskInput>& inputs, const Json&) { return task_pdf_split(inputs.front()); }},
      {"img_shrink",
       [](AppHandle&, const std::vector<TaskInput>& inputs, const Json& options) {
         const ShrinkOptions shrink = read_shrink_options(options);
         return run_per_input(inputs, [&](const TaskInput& input) {
           // The size limit has a floor of 200: a requested max of 50 is raised to 200, while 1600
           // stays 1600.
           return task_img_shrink(input, std::max<std::uint32_t>(shrink.max, 200), shrink.quality);
         });
       }},
      {"img_convert",
       [](AppHandle&, const std::vector<TaskInput>& inputs, const Json& options) {
         const std::string format = read_convert_format(options);
         return run_per_input(inputs, [&](const TaskInput& input) { return task_img_convert(input, format); });
       }},
      {"img_crop",
       [](AppHandle&, const std::vector<TaskInput>& inputs, const Json& options) {
         return run_per_input(inputs, [&](const TaskInput& input) { return img_crop_with_options(input, options); });
       }},
      {"gif", [](AppHandle& app, const std::vector<TaskInput>& inputs,
                 const Json& options) { return gif_with_options(app, inputs, options); }},
      {"frame", [](AppHandle& app, const std::vector<TaskInput>& inputs,
                   const Json& options) { return frame_with_options(app, inputs, options); }},
      {"extract_audio",
       [](AppHandle& app, const std::vector<TaskInput>& inputs, const Json&) {
         return run_per_input(inputs, [&](const TaskInput& input) { return task_extract_audio(app, input); });
       }},
      {"remove_bg",
       [](AppHandle& app, const std::vector<TaskInput>& inputs, const Json&) {
         return run_per_input(inputs, [&](const TaskInput& input) { return remove_background(app, input); });
       }},
      {"svg_stl",
       [](AppHandle&, const std::vector<TaskInput>& inputs, const Json& options) -> FileTaskResult {
         const TaskInput& drawing = inputs.front();
         // The drawing is read here through the input the guard opened, and the task receives the
         // bytes; its path goes along beside them.
         auto bytes = read_task_input(drawing);
         if (!bytes) {
           return std::unexpected(
               fmt::format("No pude abrir {}: {}", lossy_utf8(drawing.path.native()), bytes.error()));
         }
         return task_svg_stl(drawing.path, std::move(*bytes), options);
       }},
      {"csv_xlsx",
       [](AppHandle&, const std::vector<TaskInput>& inputs, const Json&) {
         return run_per_input(inputs, [](const TaskInput& input) { return task_csv_xlsx(input); });
       }},
      {"xlsx_csv",
       [](AppHandle& app, const std::vector<TaskInput>& inputs, const Json&) {
         const DiskSpaceProbe& room = app.platform().disk_space_of;
         // The joined runner is needed because this worker answers a list of files per workbook,
         // where csv_xlsx answers a single path per input.
         return run_per_input_joined(inputs, [&room](const TaskInput& input) { return task_xlsx_csv(input, room); });
       }},
      {"zip", [](AppHandle& app, const std::vector<TaskInput>& inputs,
                 const Json&) { return task_zip(inputs, {}, link_judge(app), &app.blocking_pool()); }},
      {"unzip",
       [](AppHandle& app, const std::vector<TaskInput>& inputs, const Json&) {
         const DiskSpaceProbe& room = app.platform().disk_space_of;
         return run_per_input(inputs, [&room](const TaskInput& input) { return task_unzip(input, room); });
       }},
      {"audio_parts", [](AppHandle& app, const std::vector<TaskInput>& inputs,
                         const Json&) { return task_audio_parts(app, inputs.front()); }},
  };
  return table;
}

}  // namespace

// The span views the static table, so callers may keep it without copying the rows.
std::span<const FileTaskRow> file_task_rows() { return rows(); }

// A number sent as text, such as "800", gives the fallback, as does a null `options`; integers are
// converted to double.
double number_option(const Json& options, std::string_view key, double fallback) {
  if (!options.is_object()) return fallback;
  const auto it = options.find(key);
  if (it == options.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

// An empty JSON string is still a string: {"nombre": ""} answers "" and not the fallback.
std::string text_option(const Json& options, std::string_view key, std::string_view fallback) {
  if (!options.is_object()) return std::string(fallback);
  const auto it = options.find(key);
  if (it == options.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

namespace {

// The worker on each item in order, each one's outputs joined; the first
// error ends the run.
template <typename Item, typename Worker>
FileTaskResult run_each(const std::vector<Item>& items, const Worker& worker) {
  std::vector<fs::path> outputs;
  // Room for one output per item; a worker that answers lists may make the vector grow past it.
  outputs.reserve(items.size());
  for (const auto& item : items) {
    auto made = worker(item);
    // When the third of three items fails, the list of the first two outputs is dropped and only
    // the error is answered; run_each does not remove the files already made.
    if (!made) return std::unexpected(std::move(made.error()));
    // The branch is chosen at compile time from the worker's result. It cannot be dropped for the
    // insert below: a path is itself a range of its components, so /a/b.pdf would be added as /, a
    // and b.pdf.
    if constexpr (std::is_same_v<std::decay_t<decltype(*made)>, fs::path>) {
      outputs.push_back(std::move(*made));
    } else {
      outputs.insert(outputs.end(), std::make_move_iterator(made->begin()), std::make_move_iterator(made->end()));
    }
  }
  return outputs;
}

}  // namespace

// The worker's declared result picks the branch in run_each: a single path here and in
// run_per_input, a list in the two joined runners.
FileTaskResult run_per_file(const std::vector<fs::path>& paths,
                            const std::function<std::expected<fs::path, std::string>(const fs::path&)>& worker) {
  return run_each(paths, worker);
}

FileTaskResult run_per_file_joined(const std::vector<fs::path>& paths,
                                   const std::function<FileTaskResult(const fs::path&)>& worker) {
  return run_each(paths, worker);
}

FileTaskResult run_per_input(const std::vector<TaskInput>& inputs,
                             const std::function<std::expected<fs::path, std::string>(const TaskInput&)>& worker) {
  return run_each(inputs, worker);
}

FileTaskResult run_per_input_joined(const std::vector<TaskInput>& inputs,
                                    const std::function<FileTaskResult(const TaskInput&)>& worker) {
  return run_each(inputs, worker);
}

std::vector<fs::path> paths_of(const std::vector<TaskInput>& inputs) {
  std::vector<fs::path> paths;
  paths.reserve(inputs.size());
  // Inputs that failed to open are kept too, so the result matches the inputs in count and order.
  for (const auto& input : inputs) paths.push_back(input.path);
  return paths;
}

fs::path write_target_folder(const fs::path& first) {
  std::error_code error;
  // The error_code form does not throw: a path that is missing or cannot be examined simply counts
  // as no folder, and its parent is answered.
  if (fs::is_directory(first, error)) return first;
  return parent_or_current(first);
}

std::string_view last_name_part(std::string_view name) {
  // "C:\docs/plan.txt" gives "plan.txt", a name without separators comes back whole, and one that
  // ends in a separator gives an empty view. The result points into `name`, whose text must
  // outlive it.
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Needs at least one path. The name is checked before the output folder is opened, so a refused
// name touches nothing on disk.
FileTaskResult task_write_txt(AppHandle& app, const std::vector<fs::path>& paths, const Json& options) {
  const fs::path folder = write_target_folder(paths.front());
  const std::string name = text_option(options, "nombre", "texto de Velko");
  // A NUL would cut the name the system sees short of the one answered.
  if (has_control_character(name)) return std::unexpected(std::string(kControlInNameText));
  // A missing or non-text "texto" is no error: the file then holds just the byte order mark.
  const std::string text = text_option(options, "texto", "");
  // Created in the folder walked from the input's checked root.
  auto folder_fd = open_output_folder(app, paths.front());
  if (!folder_fd) return std::unexpected(std::move(folder_fd.error()));
  std::string bytes(kByteOrderMark);
  bytes += text;
  // Only the last part of the name is used, so a name such as "../x" cannot lead out of the opened
  // folder.
  auto written = write_output_file(folder_fd->get(), folder, last_name_part(name), "txt", bytes);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::vector<fs::path>{std::move(*written)};
}

FileTaskResult file_task(AppHandle& app, std::string_view task, const std::vector<TaskInput>& inputs,
                         const Json& options) {
  for (const auto& row : rows()) {
    // The row's answer is returned untouched; `inputs` must not be empty, as several rows take the
    // first one directly.
    if (row.name == task) return row.run(app, inputs, options);
  }
  return std::unexpected(fmt::format("No conozco la tarea {}", task));
}

FileTaskResult file_task(AppHandle& app, std::string_view task, const std::vector<fs::path>& paths,
                         const Json& options) {
  // The opened inputs are a temporary that lives until the inner call returns, which covers the
  // whole run of the task.
  return file_task(app, task, open_unguarded_inputs(paths), options);
}

std::expected<std::vector<std::string>, std::string> invoke_file_task(AppHandle& app, const std::string& task,
                                                                      const std::vector<std::string>& paths,
                                                                      const std::optional<Json>& options) {
  // With 25 paths, the last 5 are dropped without an error and never reach the guard.
  const std::span<const std::string> taken(paths.data(), std::min(paths.size(), kMaxTaskInputs));
  auto guarded = collect_guarded_paths(app, taken);
  if (!guarded) return std::unexpected(std::move(guarded.error()));
  // This test is what lets the rows and missing_input call inputs.front().
  if (guarded->empty()) return std::unexpected(std::string("No hay archivos"));
  if (const auto& hook = inputs_checked_hook()) hook();
  // Every output of the task is made in a folder walked from a checked root.
  ScopedOutputFolders outputs(
      [&app](const fs::path& folder, std::string_view name) { return open_folder_for_output(app, folder, name); });
  // Must be in place before file_task runs, as its links are read once the task has ended.
  ScopedLeftOutLinks left_out;
  // Absent options become a JSON null, for which number_option and text_option answer their
  // fallbacks.
  auto created = file_task(app, task, *guarded, options.value_or(Json()));
  if (!created) {
    // A missing input takes precedence over the task's own error text, which is answered only when
    // no such input is found.
    if (auto missing = missing_input(task, *guarded)) return std::unexpected(std::move(*missing));
    return std::unexpected(std::move(created.error()));
  }
  // What was made stays; the answer says what it lacks, and why.
  if (!left_out.links().empty() && !created->empty()) {
    // The answer is an error text although the files exist on disk; it names the first of them.
    // With nothing created, this step is passed over and an empty list is answered.
    return std::unexpected(left_out_links_text(created->front(), left_out.links()));
  }
  std::vector<std::string> texts;
  texts.reserve(created->size());
  // File names on Linux are plain bytes and need not be valid UTF-8, so a text answered here can
  // differ from the real name.
  for (const auto& path : *created) texts.push_back(lossy_utf8(path.native()));
  return texts;
}

// Replaces the earlier hook; an empty function removes it, since invoke_file_task tests the hook
// before calling it.
void set_inputs_checked_hook(InputsCheckedHook hook) { inputs_checked_hook() = std::move(hook); }

// a"b becomes "a""b" and a,b becomes "a,b"; an empty field is returned empty, without quotes.
std::string csv_quote_field(std::string_view text) {
  // A carriage return is quoted too: unquoted, readers take it for a row end.
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    // Adds the extra quote, and the next line then adds the character itself, which makes the
    // pair.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace velko
