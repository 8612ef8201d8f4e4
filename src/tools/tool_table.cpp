/*
 * Locates the tools on disk and builds the context a download runs with. Lookups get the folder
 * from tools_folder, which creates it on the way, and present_tool then tries the file before the
 * system's program. Presence here means that something bears the name; no digest is checked.
 */
#include "tools/tool_table.hpp"

#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.hpp"
#include "host/app_handle.hpp"
#include "platform/platform.hpp"
#include "tools/verified_tools.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kToolsFolderName = "herramientas";

// Names that belong in the tools folder: each tool's file and its partial file.
bool is_tool_file_name(const std::string& name) {
  for (const ToolEntry& tool : TOOLS) {
    const fs::path file(tool.file);
    if (name == file.native() || name == partial_path(file).native()) return true;
  }
  return false;
}

}  // namespace

// These indexes rely on the row order of TOOLS; moving a row there means changing them here.
const ToolEntry& ffmpeg_tool() { return TOOLS[0]; }
const ToolEntry& onnxruntime_tool() { return TOOLS[1]; }
const ToolEntry& background_model_tool() { return TOOLS[2]; }

// Only the last extension goes: "a.so.1" becomes "a.so.bajando". Two tools whose names differ only
// in that part would share one partial file.
fs::path partial_path(const fs::path& tool_path) { return fs::path(tool_path).replace_extension("bajando"); }

void emit_tool_progress(AppHandle& app, const ToolProgress& progress) {
  (void)app.emit("tool-progress", progress_json(progress));
}

ToolsContext tools_context(AppHandle& app) {
  ToolsContext context;
  context.local_data_dir = app.paths().local_data_dir;
  context.base_url = std::string(tools_base_url());
  // Holds the app by reference, so the context must not outlive it.
  context.on_progress = [&app](const ToolProgress& progress) { emit_tool_progress(app, progress); };
  context.clock = app.platform().clock;
  context.find_program = [processes = app.platform().processes](std::string_view name) -> std::optional<fs::path> {
    if (!processes) return std::nullopt;
    return processes->find_program(name);
  };
  context.verified = verified_tools(app);
  return context;
}

std::expected<fs::path, std::string> tools_folder(const ToolsContext& context) {
  if (!context.local_data_dir) return std::unexpected(std::string("no hay carpeta de datos locales"));
  fs::path folder = *context.local_data_dir / kToolsFolderName;
  std::error_code error;
  // A folder that already exists is no error here.
  fs::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  return folder;
}

std::optional<fs::path> present_tool(const ToolsContext& context, const fs::path& folder, const ToolEntry& tool) {
  fs::path path = folder / tool.file;
  struct stat info {};
  // stat follows links, so a link whose target is gone counts as absent.
  if (::stat(path.c_str(), &info) == 0) return path;
  // An empty std::function throws when called, hence the check before the lookup.
  if (!tool.system_program.empty() && context.find_program) return context.find_program(tool.system_program);
  return std::nullopt;
}

bool tool_ready(const ToolsContext& context, std::string_view name) {
  for (const ToolEntry& tool : TOOLS) {
    if (tool.key != name) continue;
    auto folder = tools_folder(context);
    return folder && present_tool(context, *folder, tool).has_value();
  }
  return false;
}

void remove_other_tool_files(const ToolsContext& context) {
  auto folder = tools_folder(context);
  if (!folder) return;
  std::error_code error;
  fs::directory_iterator it(*folder, error);
  if (error) return;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // Partial files are kept too, since a later download resumes from them.
    if (is_tool_file_name(it->path().filename().native())) continue;
    // A folder is never removed: deleting it as a file fails.
    (void)::unlink(it->path().c_str());
  }
}

}  // namespace velko
