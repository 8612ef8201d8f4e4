// Programs run to their end on Windows: the argument list arrives whole,
// both streams are read together, exit codes come back, and a time limit
// ends the program with everything it started.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/process_runner_windows.hpp"
#include "wine_check.hpp"
#include "wine_programs.hpp"

namespace {

namespace fs = std::filesystem;

// Runs a helper program through the process runner and compares what it reports with what was
// sent, then tests the program search on a folder made for the purpose. The helper's first
// argument picks its behaviour: echo, streams or family. split_at_nul turns the echoed bytes back
// into a list, taking a NUL as the end of an argument; empty arguments survive, and bytes after
// the last NUL are dropped.
std::vector<std::string> split_at_nul(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at = bytes.find('\0'); at != std::string::npos; at = bytes.find('\0', start)) {
    out.push_back(bytes.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

// Creates an empty file, or empties one left by an earlier run. The handle is closed at once, as
// it was opened without sharing.
void touch(const fs::path& path) {
  ::CloseHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

int test_process_runner_windows() {
  using namespace velko;
  wine::Check check("process_runner_windows");
  auto runner = make_windows_process_runner();
  const fs::path child = wine::child_program();

  // Each entry strains a quoting rule: an empty argument needs quotes to exist at all, and a
  // backslash before a closing quote must be doubled or it would escape that quote.
  const std::vector<std::string> awkward = {"",
                                            "two words",
                                            "say \"hi\"",
                                            "ends\\",
                                            "C:\\Program Files\\Velko\\",
                                            "a\\\\\"b",
                                            "& | < > ^ %PATH% \" & calc",
                                            "line\nbreak",
                                            "ñandú €"};
  ProcessRequest echo{child, {"echo"}};
  echo.arguments.insert(echo.arguments.end(), awkward.begin(), awkward.end());
  auto echoed = runner->run(echo);
  if (check.that(echoed.has_value(), "the child starts")) {
    // Comparing the whole lists also catches an argument split in two or joined to its neighbour.
    check.that(split_at_nul(echoed->standard_output) == awkward, "the child gets every argument as it was given");
    check.equal(echoed->exit_code.value_or(-1), 0, "and exits with 0");
  }

  auto streams = runner->run({child, {"streams"}});
  if (check.that(streams.has_value(), "the child starts")) {
    // A megabyte is far more than a pipe normally buffers. A runner that drained one stream to its
    // end before the other could block for good, with the child stuck writing.
    check.that(streams->standard_output == std::string(1 << 20, 'o'), "a megabyte of standard output, whole");
    check.that(streams->standard_error == std::string(1 << 20, 'e'), "a megabyte of standard error, whole");
    check.equal(streams->exit_code.value_or(-1), 3, "the exit code comes back");
    check.that(!streams->succeeded(), "an exit code other than 0 is no success");
  }

  ProcessRequest family{child, {"family"}};
  family.time_limit = std::chrono::milliseconds(1500);
  auto limited = runner->run(family);
  if (check.that(limited.has_value(), "the child starts")) {
    check.that(limited->timed_out, "the limit ended it");
    check.that(!limited->exit_code, "with no exit code of its own");
    // The helper prints the process id of what it started. The leading 0 keeps std::stoul from
    // throwing when the output is empty: "" reads as 0 and "412" as 412.
    const DWORD grandchild = static_cast<DWORD>(std::stoul("0" + limited->standard_output));
    // A null handle is taken to mean that the process is already gone; otherwise it gets ten
    // seconds to end.
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild);
    check.that(process == nullptr || ::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0,
               "what the program started ended with it");
    if (process != nullptr) ::CloseHandle(process);
  }

  const fs::path folder = fs::temp_directory_path() / L"velko-path-test";
  fs::create_directories(folder / L"sub");
  touch(folder / L"tool.exe");
  touch(folder / L"batch.bat");
  touch(folder / L"sub" / L"other.com");
  // Three kinds of entry in one search list: a relative one, a quoted one and a plain absolute
  // one.
  const std::wstring search = L"relative;\"" + (folder / L"sub").native() + L"\";" + folder.native();
  check.that(find_windows_program(L"tool", search) == std::optional<fs::path>(folder / L"tool.exe"),
             "a bare name finds its .exe");
  check.that(find_windows_program(L"other", search) == std::optional<fs::path>(folder / L"sub" / L"other.com"),
             "a quoted entry is searched, and .com counts");
  check.that(find_windows_program(L"TOOL.EXE", search).has_value(), "a name with its extension, any case");
  check.that(!find_windows_program(L"batch", search), "batch files are not programs");
  check.that(!find_windows_program(L"sub\\other", search), "a name with a folder part is no bare name");
  // Both entries are relative here, the second being the folder's bare name, so the tool.exe that
  // exists is not found.
  check.that(!find_windows_program(L"tool", L"relative;" + folder.filename().native()),
             "relative entries are never searched");
  // The file was created above, so the refusal cannot come from a missing file.
  auto batch = runner->run({folder / L"batch.bat", {"x & calc"}});
  check.that(!batch.has_value(), "a batch file is refused: cmd.exe would read its arguments as commands");
  auto missing = runner->run({"velko-no-such-program", {}});
  check.that(!missing && missing.error().ends_with("(os error 2)"), "a missing program fails with the system's text");
  std::error_code ignored;
  // The overload with an error code does not throw when something in the folder cannot be removed.
  fs::remove_all(folder, ignored);
  return check.result();
}
