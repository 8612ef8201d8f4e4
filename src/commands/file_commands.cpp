// Rows of file tasks, folders, search, opening, system information, the
// chat log and the gallery.

#include "commands/all_commands.hpp"
#include "files/chat_log.hpp"
#include "files/dropped_paths.hpp"
#include "files/file_search.hpp"
#include "files/file_task.hpp"
#include "files/folder_commands.hpp"
#include "files/image_action.hpp"
#include "files/open_target.hpp"
#include "files/private_temp.hpp"
#include "files/system_info.hpp"
#include "gallery/gallery_commands.hpp"
#include "gallery/saved_items.hpp"
#include "tools/tool_table.hpp"

namespace velko {

// Each row pairs a name with a lambda and the sources of its parameters: app injects the handle,
// state<> a shared state, and arg<> a named value of the call. The sources follow the order of the
// lambda's parameters, so adding or moving a parameter means changing both lists.
void register_file_commands(CommandTable& table) {
  using injected::app;
  // One row covers the different file tasks: the task name travels as a string and its options as
  // optional JSON, so the choice of work is made in invoke_file_task. A fault rejects the call
  // instead of answering null, so the caller can tell it from an empty result.
  table.add_async(
      "file_task", FaultAnswer::reject,
      [](AppHandle& a, std::string task, std::vector<std::string> paths, std::optional<Json> options) {
        return invoke_file_task(a, task, paths, options);
      },
      app, arg<std::string>("task"), arg<std::vector<std::string>>("paths"), arg<std::optional<Json>>("options"));
  // deep is passed on still optional, so register_dropped can tell an absent value from an
  // explicit false.
  table.add(
      "register_dropped", Mode::sync,
      [](AppHandle& a, std::vector<std::string> paths, std::optional<bool> deep) {
        return register_dropped(a, paths, deep);
      },
      app, arg<std::vector<std::string>>("paths"), arg<std::optional<bool>>("deep"));
  table.add(
      "read_base64", Mode::sync, [](AppHandle& a, std::string path) { return read_base64(a, path); }, app,
      arg<std::string>("path"));
  table.add(
      "reveal_path", Mode::sync, [](AppHandle& a, std::string path) { return reveal_path(a, path); }, app,
      arg<std::string>("path"));
  table.add(
      "list_folder", Mode::sync, [](AppHandle& a, std::string path) { return list_folder(a, path); }, app,
      arg<std::string>("path"));
  table.add(
      "make_folder", Mode::sync, [](AppHandle& a, std::string path) { return make_folder(a, path); }, app,
      arg<std::string>("path"));
  // Both paths have the same type, so swapping the two arg entries would still compile and would
  // reverse the copy.
  table.add(
      "copy_file", Mode::sync, [](AppHandle& a, std::string from, std::string to) { return copy_file(a, from, to); },
      app, arg<std::string>("from"), arg<std::string>("to"));
  // Keeps the order of copy_file, source first and destination second; the same warning about
  // swapping applies.
  table.add(
      "move_path", Mode::sync, [](AppHandle& a, std::string from, std::string to) { return move_path(a, from, to); },
      app, arg<std::string>("from"), arg<std::string>("to"));
  table.add(
      "find_files", Mode::sync, [](AppHandle& a, std::string query) { return find_files(a, query); }, app,
      arg<std::string>("query"));
  table.add(
      "open_target", Mode::sync, [](AppHandle& a, std::string target) { return open_target(a, target); }, app,
      arg<std::string>("target"));
  // With no values to read from the call, the handle is the single source, and what the lambda
  // returns is the row's answer.
  table.add(
      "system_info", Mode::sync, [](AppHandle& a) { return system_info(a); }, app);
  table.add(
      "chatlog_read", Mode::sync, [](AppHandle& a) { return chatlog_read(a); }, app);
  table.add(
      "chatlog_write", Mode::sync, [](AppHandle& a, std::string text) { return chatlog_write(a, text); }, app,
      arg<std::string>("text"));
  // action is a plain string here, so the set of accepted actions is decided in image_action, not
  // in the table.
  table.add(
      "image_action", Mode::sync,
      [](AppHandle& a, std::string path, std::string action) { return image_action(a, path, action); }, app,
      arg<std::string>("path"), arg<std::string>("action"));
  // The time source is the shared WallClock that register_core_states adds, so that state must be
  // registered before this row is called.
  table.add(
      "save_visual", Mode::sync,
      [](AppHandle& a, WallClock& clock, Json item, std::string thumbnail) {
        return save_visual(a, clock, item, thumbnail);
      },
      app, state<WallClock>("clock"), arg<Json>("item"), arg<std::string>("thumbnail"));
  // Unlike save_visual it takes no clock: listing works from the handle alone.
  table.add(
      "list_saved", Mode::sync, [](AppHandle& a) { return list_saved(a); }, app);
  table.add(
      "open_saved", Mode::sync, [](AppHandle& a, std::string id) { return open_saved(a, id); }, app,
      arg<std::string>("id"));
  table.add(
      "delete_saved", Mode::sync, [](AppHandle& a, std::string id) { return delete_saved(a, id); }, app,
      arg<std::string>("id"));
  table.add(
      "reveal_gallery_folder", Mode::sync, [](AppHandle& a) { return reveal_gallery_folder(a); }, app);
  // The window is built on the UI thread; the reply does not wait for it.
  table.add_async(
      "open_gallery_window", FaultAnswer::null, [](AppHandle& a) { a.ui().post([&a] { open_gallery_window(a); }); },
      app);
  // The tools context is asked for on each call, so the row keeps no tool state of its own between
  // calls.
  table.add(
      "tool_ready", Mode::sync, [](AppHandle& a, std::string name) { return tool_ready(tools_context(a), name); }, app,
      arg<std::string>("name"));
}

}  // namespace velko
