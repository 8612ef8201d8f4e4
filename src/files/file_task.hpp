#pragma once
// The file-task command: one entry that runs a named task over guarded input
// paths and answers the paths it created, or one error text.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "files/task_inputs.hpp"
#include "host/app_handle.hpp"

namespace velko {

using FileTaskResult = std::expected<std::vector<std::filesystem::path>, std::string>;
// A task runs on its inputs as the command's guard opened them.
using FileTaskBody = std::function<FileTaskResult(AppHandle&, const std::vector<TaskInput>&, const Json&)>;

struct FileTaskRow {
  std::string_view name;
  FileTaskBody run;
};

// Every task `file_task` knows, looked up by exact name.
std::span<const FileTaskRow> file_task_rows();

inline constexpr std::size_t kMaxTaskInputs = 20;

// Option readers: a number only from a JSON number, a text only from a JSON
// string, and only when `options` is an object; otherwise the default.
double number_option(const Json& options, std::string_view key, double fallback);
std::string text_option(const Json& options, std::string_view key, std::string_view fallback);

// The worker on each path in order; the first error ends the run.
FileTaskResult run_per_file(
    const std::vector<std::filesystem::path>& paths,
    const std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>& worker);

// The same for a worker that makes several files per path: each path's
// list in input order, joined.
FileTaskResult run_per_file_joined(const std::vector<std::filesystem::path>& paths,
                                   const std::function<FileTaskResult(const std::filesystem::path&)>& worker);

// The same over opened inputs.
FileTaskResult run_per_input(
    const std::vector<TaskInput>& inputs,
    const std::function<std::expected<std::filesystem::path, std::string>(const TaskInput&)>& worker);
FileTaskResult run_per_input_joined(const std::vector<TaskInput>& inputs,
                                    const std::function<FileTaskResult(const TaskInput&)>& worker);

// The inputs' paths, for the tasks that take a path as a place.
std::vector<std::filesystem::path> paths_of(const std::vector<TaskInput>& inputs);

// Where the text and Word writers put their file: the first path when it is
// a folder, else its folder.
std::filesystem::path write_target_folder(const std::filesystem::path& first);

// The part of a given name after its last backslash, slash or colon.
std::string_view last_name_part(std::string_view name);

FileTaskResult task_write_txt(AppHandle& app, const std::vector<std::filesystem::path>& paths, const Json& options);

// Runs the named task; "No conozco la tarea {}" for a name not in the table.
FileTaskResult file_task(AppHandle& app, std::string_view task, const std::vector<TaskInput>& inputs,
                         const Json& options);
// The same for paths no guard opened: each is opened first as
// `open_unguarded_input` opens it.
FileTaskResult file_task(AppHandle& app, std::string_view task, const std::vector<std::filesystem::path>& paths,
                         const Json& options);

// The command body: the first 20 texts through the path guard (the first
// refusal answers), each opened there; "No hay archivos" for none, then the
// task on what was opened; the created paths as texts.
std::expected<std::vector<std::string>, std::string> invoke_file_task(AppHandle& app, const std::string& task,
                                                                      const std::vector<std::string>& paths,
                                                                      const std::optional<Json>& options);

// Called once a command's inputs are checked and before its task acts on
// them: a test acts there as another user of the machine could. The
// program sets none.
using InputsCheckedHook = std::function<void()>;
void set_inputs_checked_hook(InputsCheckedHook hook);

// One CSV field: quoted, with its double quotes doubled, when it holds a
// comma, a double quote, a line feed or a carriage return.
std::string csv_quote_field(std::string_view text);

}  // namespace velko
