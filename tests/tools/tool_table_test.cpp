// The tool table, the tools folder, `tool_ready` and the clean-up.

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/tool_table.hpp"
#include "tools_fixture.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::write_bytes;

// Checks the fixed rows of the table and what the tools folder makes of them: which names count as
// ready and which files the clean-up spares. The row test needs no files; the others use the
// fixture's temporary folder, fill it by hand and ask `tool_ready`, `tools_folder` or
// `remove_other_tool_files`. No test here downloads anything.
class ToolTable : public ::testing::Test, protected testing::ToolsFixture {};

// Lists one level only, so a folder appears as a single name. The sort is needed because a
// directory is read in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ToolRows, NameTheLinuxFilesAndTheirPartialFiles) {
  EXPECT_EQ(ffmpeg_tool().key, "ffmpeg");
  EXPECT_EQ(ffmpeg_tool().file, "ffmpeg-8.1-lgpl-linux-x64.bin");
  EXPECT_EQ(ffmpeg_tool().label, "audio y video");
  EXPECT_EQ(ffmpeg_tool().system_program, "ffmpeg");
  EXPECT_TRUE(ffmpeg_tool().executable);
  EXPECT_EQ(onnxruntime_tool().file, "onnxruntime-1.22.0-linux-x64.so");
  EXPECT_EQ(background_model_tool().file, "birefnet-lite-1024.onnx");
  EXPECT_EQ(onnxruntime_tool().label, "quitar fondos");
  EXPECT_EQ(background_model_tool().label, "quitar fondos");
  EXPECT_EQ(onnxruntime_tool().system_program, "");
  // A SHA-256 has 32 bytes, two hex digits each; a row of another length could not match any file.
  for (const ToolEntry& tool : TOOLS) EXPECT_EQ(tool.sha256.size(), 64u) << tool.key;
  // Only the last extension gives way to ".bajando": the dot in "8.1" is not taken for one, and
  // the version stays in the name.
  EXPECT_EQ(partial_path(fs::path("/t") / ffmpeg_tool().file), "/t/ffmpeg-8.1-lgpl-linux-x64.bajando");
  EXPECT_EQ(partial_path(fs::path("/t") / onnxruntime_tool().file), "/t/onnxruntime-1.22.0-linux-x64.bajando");
  EXPECT_EQ(partial_path(fs::path("/t") / background_model_tool().file), "/t/birefnet-lite-1024.bajando");
}

TEST_F(ToolTable, ToolReadyAnswersOnlyForAToolOnDisk) {
  EXPECT_FALSE(tool_ready(context, "ffmpeg"));
  EXPECT_TRUE(fs::is_directory(folder()));  // asked for, so created
  EXPECT_TRUE(fs::is_empty(folder()));

  write_bytes(partial_file(ffmpeg_tool()), std::string(5'000'000, 'x'));
  EXPECT_FALSE(tool_ready(context, "ffmpeg")) << "a partial file is no tool, however large";
  // The content does not match the row's digest and still counts: readiness asks whether the name
  // exists and does not hash.
  write_bytes(tool_file(ffmpeg_tool()), "whatever");
  fs::create_directories(tool_file(background_model_tool()));  // a folder of the name counts
  struct Case {
    std::string_view name;
    bool ready;
  };
  // The name must equal a row's key exactly. "fondo" is the key of the background model, while
  // "quitar fondos" is its label and finds nothing; other case or a trailing space fails too.
  for (const Case& c : {Case{"ffmpeg", true}, Case{"fondo", true}, Case{"onnxruntime", false}, Case{"FFMPEG", false},
                        Case{"Ffmpeg", false}, Case{"", false}, Case{"quitar fondos", false},
                        Case{"audio y video", false}, Case{"ffmpeg ", false}}) {
    EXPECT_EQ(tool_ready(context, c.name), c.ready) << "\"" << c.name << "\"";
  }
}

TEST_F(ToolTable, ASystemFfmpegCountsAsReady) {
  context.find_program = [](std::string_view name) -> std::optional<fs::path> {
    // Also answers for onnxruntime, so the refusal below shows that the row's empty
    // `system_program` keeps the search from being made or used.
    if (name == "ffmpeg" || name == "onnxruntime") return fs::path("/usr/bin") / std::string(name);
    return std::nullopt;
  };
  EXPECT_TRUE(tool_ready(context, "ffmpeg"));
  EXPECT_FALSE(tool_ready(context, "onnxruntime")) << "only rows the system packages are looked up";
}

TEST_F(ToolTable, WithoutALocalDataFolderNothingIsReady) {
  // With no folder to look in, the answer is a plain false, while `tools_folder` gives the reason
  // as its error.
  context.local_data_dir.reset();
  EXPECT_FALSE(tool_ready(context, "ffmpeg"));
  EXPECT_EQ(tools_folder(context).error(), "no hay carpeta de datos locales");
}

TEST_F(ToolTable, CleanUpKeepsToolsPartialsAndFolders) {
  for (const ToolEntry& tool : TOOLS) {
    write_bytes(tool_file(tool), "tool");
    write_bytes(partial_file(tool), "part");
  }
  write_bytes(folder() / "ffmpeg-8.0-lgpl.exe", "older version");
  write_bytes(folder() / "FFMPEG-8.1-LGPL-LINUX-X64.BIN", "case variant");
  write_bytes(folder() / "notas.txt", "stray");
  // The clean-up does not go into folders, so this file stays although its name belongs to no
  // tool.
  write_bytes(folder() / "sub" / "inside.txt", "kept with its folder");
  remove_other_tool_files(context);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{
                                    "birefnet-lite-1024.bajando", "birefnet-lite-1024.onnx",
                                    "ffmpeg-8.1-lgpl-linux-x64.bajando", "ffmpeg-8.1-lgpl-linux-x64.bin",
                                    "onnxruntime-1.22.0-linux-x64.bajando", "onnxruntime-1.22.0-linux-x64.so", "sub"}));
  EXPECT_TRUE(fs::exists(folder() / "sub" / "inside.txt"));
}

}  // namespace
}  // namespace velko
