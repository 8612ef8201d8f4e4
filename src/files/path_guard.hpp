#pragma once
// Which paths file tasks, `reveal_path` and `archive_contents` may touch:
// what `resolve_user_path` accepts inside the home folder, and the paths the
// user dropped, everything below them and their siblings.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"
#include "files/checked_files.hpp"
#include "files/task_inputs.hpp"
#include "files/user_paths.hpp"
#include "host/app_handle.hpp"

namespace velko {

// The path the caller must use from then on, or "No tengo permiso para usar
// {text}" with the text as given. The text is read back as
// `read_path_text` reads it, the user's drops as given. The sibling rule
// does not reach past the root of the file system or of a mount: a dropped
// /tmp never opens /etc.
std::expected<std::filesystem::path, std::string> check_allowed_path(AppHandle& app, std::string_view text);
// The same, bound to the folder the path must stay beneath: the home
// folder, the dropped folder, or the folder of a dropped file. Without
// `follow_last` a link as the last name is judged as itself.
std::expected<CheckedPath, std::string> check_guarded_path(AppHandle& app, std::string_view text,
                                                           bool follow_last = true);

// Guards the texts in order and stops at the first refusal, whose text is the
// error; later texts are not examined. A path that leads through a link of
// another user (neither the user's nor root's) is refused too. Each input
// is opened there, by the walk that judged it (see task_inputs.hpp): the
// task reads that descriptor and never the path again.
std::expected<std::vector<TaskInput>, std::string> collect_guarded_paths(AppHandle& app,
                                                                         std::span<const std::string> texts);

// The regular file an input of a task names, opened once (see
// `open_checked_input`): as named when it is no link (the task's caller
// guarded it); a link is followed only where the guard lets a path lead.
// Links are followed only when the user or root made them.
std::expected<OpenedFile, OpenFailure> open_guarded_input(AppHandle& app, const std::filesystem::path& path);

// The folder an output beside an accepted input goes into (the input when it
// is a folder, else its folder), walked from the input's checked root and
// open, so the file is created there and nowhere a swapped link leads. The
// walk follows the links of the user and of root only, as the inputs'
// walks do: a folder swapped for another user's link is refused.
std::expected<UniqueFd, std::string> open_output_folder(AppHandle& app, const std::filesystem::path& input);

// The folder a new entry `name` of `folder` is made in, open: the entry's
// path is checked as any other, then walked from its checked root with the
// same link rule.
std::expected<UniqueFd, std::string> open_folder_for_output(AppHandle& app, const std::filesystem::path& folder,
                                                            std::string_view name);

}  // namespace velko
