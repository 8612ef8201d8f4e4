#pragma once
// The downloadable tools, the folder they live in and the context every
// download runs with.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "tools/tool_progress.hpp"

namespace velko {

class AppHandle;
class VerifiedTools;

struct ToolEntry {
  std::string_view key;     // the argument of `tool_ready`
  std::string_view file;    // the name in the tools folder and the last segment of its address
  std::string_view sha256;  // of the whole file, 64 lower-case hexadecimal characters
  std::string_view label;   // what the tool serves, for the progress and the error texts
  // A program of this name on the search path serves as well, where the
  // system packages the tool; empty when only the download serves.
  std::string_view system_program;
  bool executable = false;  // the file is made executable before it gets its name
};

// ffmpeg, ONNX Runtime and the background model, in the order of the
// background prefetch.
extern const std::array<ToolEntry, 3> TOOLS;
const ToolEntry& ffmpeg_tool();
const ToolEntry& onnxruntime_tool();
const ToolEntry& background_model_tool();

// The partial file of a tool: the tool file's path with its extension
// replaced by "bajando".
std::filesystem::path partial_path(const std::filesystem::path& tool_path);

// Time-outs that end a download which stopped moving; the partial file stays.
struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{30'000};
  // The transfer fails when fewer than `low_speed_bytes` per second arrive
  // over `low_speed_time`.
  std::chrono::seconds low_speed_time{60};
  long low_speed_bytes = 1;
};

// What a download needs of the application: the program's own
// `tools_context(app)`, or a test's.
struct ToolsContext {
  std::optional<std::filesystem::path> local_data_dir;
  std::string base_url;  // scheme and host of the tools host
  // Emits "tool-progress"; a failure to deliver is the sink's business.
  std::function<void(const ToolProgress&)> on_progress;
  std::shared_ptr<Clock> clock;  // the throttle's time and sleeps
  DownloadLimits limits;
  std::function<std::optional<std::filesystem::path>(std::string_view name)> find_program;
  // The tool files this run has checked, and the digests they must have;
  // none checks every file on every use against its row.
  std::shared_ptr<VerifiedTools> verified;
};

ToolsContext tools_context(AppHandle& app);
void emit_tool_progress(AppHandle& app, const ToolProgress& progress);
// The build's tools host ("herramientas" is appended with each file).
std::string_view tools_base_url();

// The app local data folder joined with "herramientas", created with its
// parents each time it is asked for.
std::expected<std::filesystem::path, std::string> tools_folder(const ToolsContext& context);

// Where the tool is when it needs no download: its file in the tools folder
// (anything of that name), else the system's program of its name.
std::optional<std::filesystem::path> present_tool(const ToolsContext& context, const std::filesystem::path& folder,
                                                  const ToolEntry& tool);

// The command `tool_ready`: true when the tool with that exact key needs no
// download. Creates the tools folder; never fails.
bool tool_ready(const ToolsContext& context, std::string_view name);

// Deletes every file of the tools folder that is neither a tool nor a
// partial file of one; failures are ignored and folders stay.
void remove_other_tool_files(const ToolsContext& context);

}  // namespace velko
