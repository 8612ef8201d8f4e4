#pragma once
// Outside programs on Windows: CreateProcessW with a quoted argument list
// (never through cmd.exe), both output streams through pipes read with
// overlapped I/O, and a job object holding the program and whatever it
// starts, so that a time limit ends them all.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_runner.hpp"
#include "platform/windows/win32_text.hpp"

namespace velko {

// Programs are looked up in `search_path` (a PATH-style list, entries split
// by ';') when given, else in the PATH of the environment at the time of the
// lookup. On Windows nothing asks the program to end: past the time limit
// the job is ended at once (`kill_grace` has nothing to wait for), and the
// result has no exit code, as for a program a signal ended.
std::shared_ptr<ProcessRunner> make_windows_process_runner(std::optional<std::wstring> search_path = std::nullopt);

// The first "<name>.exe" or "<name>.com" (or the name itself when it ends in
// one of those) that is a file in an absolute entry of `search_path`; quotes
// around an entry are dropped. None for a name with a folder or drive part.
std::optional<std::filesystem::path> find_windows_program(std::wstring_view name, std::wstring_view search_path);

// `program` as given when it has a folder or drive part, else looked up in
// `search_path` (the environment's PATH when none). Batch files are refused:
// CreateProcessW would run them through cmd.exe, which reads the arguments
// as commands of its own.
std::expected<std::filesystem::path, std::string> resolve_windows_program(
    const std::filesystem::path& program, const std::optional<std::wstring>& search_path = std::nullopt);

// Starts `application` with `command_line` (its quoted words, the program
// first) and lets it go: its handles are closed at once.
std::expected<void, std::string> start_detached(const std::wstring& application, std::wstring command_line,
                                                DWORD creation_flags);

}  // namespace velko
