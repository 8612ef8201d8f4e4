// The desktop launcher on Windows.

#include "platform/windows/launcher_windows.hpp"

#include <algorithm>

#include "platform/windows/process_runner_windows.hpp"
#include "platform/windows/win32_text.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace velko {
namespace {

namespace fs = std::filesystem;

// The comparison is ordinal and ignores case without consulting the user's locale, so "Notepad"
// equals "NOTEPAD" under every language setting. Lengths are passed explicitly because a view need
// not end in a NUL.
bool same_letters(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// A name that can only stand for itself: no folder part, no stream or drive
// colon, none of the characters Windows refuses in file names.
bool plain_file_name(std::wstring_view name) {
  // The name is later spliced into a registry key and compared with file stems. A backslash let
  // through here would reach a different key below App Paths. The check below 0x20 also rejects an
  // embedded NUL, which would cut the key short.
  if (name.empty() || name == L"." || name == L"..") return false;
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos;
  });
}

// Reads the default value of the name's App Paths key under `root`. Every failure gives none, so
// the caller simply tries its next source.
std::optional<fs::path> app_paths_entry(HKEY root, std::wstring_view name) {
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::wstring(name) + L".exe";
  wchar_t value[MAX_PATH * 2];
  // The size is counted in bytes, not characters. A value that doesn't fit the buffer makes the
  // read fail and counts as no entry.
  DWORD size = sizeof value;
  // REG_EXPAND_SZ values come back expanded.
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring_view text(value);
  // Some entries store the path in double quotes, which are not part of the file name. The length
  // test keeps a lone quote from being taken as both the opening and the closing one.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  if (text.empty()) return std::nullopt;
  // An entry can outlive its program, so the path must still exist and must not be a folder.
  const DWORD attributes = ::GetFileAttributesW(std::wstring(text).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return fs::path(std::wstring(text));
}

// Walks the folder and returns the first shortcut whose stem matches. A folder that can't be
// opened counts as having no match.
std::optional<fs::path> start_menu_shortcut(std::wstring_view name, const fs::path& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return std::nullopt;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // Entries directly in `folder` have depth 0, so depths 0, 1 and 2 are looked at and nothing
    // deeper. This has to come before the extension test: a subfolder normally fails that test,
    // and the `continue` would skip the limit.
    if (it.depth() >= 2) it.disable_recursion_pending();
    const fs::path& path = it->path();
    if (!same_letters(path.extension().native(), L".lnk")) continue;
    // A folder can also be named "<name>.lnk", hence the check for a regular file.
    if (same_letters(path.stem().native(), name) && it->is_regular_file(error)) return path;
  }
  return std::nullopt;
}

// The shell allocates the string and the caller must free it, whether or not the call succeeded;
// freeing null does nothing. The path takes its own copy before that.
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* found = nullptr;
  std::optional<fs::path> folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found))) folder = fs::path(found);
  ::CoTaskMemFree(found);
  return folder;
}

// ShellExecuteExW wants COM on the calling thread for some of the handlers
// it may pick; a thread that has COM already keeps its own.
class ComForShell {
 public:
  // S_FALSE, for a thread already in such an apartment, is a success too and needs its own
  // CoUninitialize. A thread in another kind of apartment gets a failure, and then there is
  // nothing to undo.
  ComForShell() : started_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComForShell() {
    if (started_) ::CoUninitialize();
  }
  // A copy would call CoUninitialize a second time for a single successful start.
  ComForShell(const ComForShell&) = delete;
  ComForShell& operator=(const ComForShell&) = delete;

 private:
  bool started_;
};

// The target goes to the shell as a NUL-terminated string, so one with a NUL inside is refused;
// otherwise "a\0b" would open "a".
std::expected<void, std::string> shell_open(const std::wstring& target) {
  if (target.find(L'\0') != std::wstring::npos) return std::unexpected(windows_error_text(ERROR_INVALID_NAME));
  ComForShell com;
  // Zeroed fields leave the verb null, which asks for the target's default action.
  // SEE_MASK_NOASYNC makes the call finish its work before it returns, which matters because `com`
  // may end COM on this thread right afterwards.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error dialog of the shell's own: the caller reports the failure.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return std::unexpected(last_error_text());
  return {};
}

std::wstring explorer_path() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetWindowsDirectoryW(folder, MAX_PATH);
  // On success the length excludes the NUL and is below MAX_PATH. A larger number is the size the
  // buffer would have needed, and its contents can't be used then. The bare name is the fallback.
  if (length == 0 || length >= MAX_PATH) return L"explorer.exe";
  return (fs::path(folder) / L"explorer.exe").native();
}

class WindowsLauncher final : public Launcher {
 public:
  std::expected<void, std::string> open(const std::string& target) override { return shell_open(win::to_wide(target)); }

  std::expected<void, std::string> reveal(const std::filesystem::path& path) override {
    const std::wstring& text = path.native();
    const DWORD attributes = ::GetFileAttributesW(text.c_str());
    // A path whose attributes can't be read is treated as an item, not a folder, so explorer gets
    // the /select form for it.
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::wstring explorer = explorer_path();
    auto line = reveal_command_line(explorer, text, folder);
    if (!line) return std::unexpected(windows_error_text(ERROR_INVALID_NAME));
    // Explorer's window shows normally: no creation flags.
    return start_detached(explorer, *line, 0);
  }

  std::expected<void, std::string> start_program(const std::string& program,
                                                 const std::vector<std::string>& arguments) override {
    // The program is resolved first, and the same resolved path then serves both as the file to
    // start and as the first word of the command line.
    auto found = resolve_windows_program(fs::path(win::to_wide(program)));
    if (!found) return std::unexpected(found.error());
    std::vector<std::wstring> wide;
    wide.reserve(arguments.size());
    for (const auto& argument : arguments) wide.push_back(win::to_wide(argument));
    auto line = windows_command_line(found->native(), wide);
    if (!line) return std::unexpected(windows_error_text(ERROR_INVALID_PARAMETER));
    // A console program started this way gets no console window.
    return start_detached(found->native(), *line, CREATE_NO_WINDOW);
  }

  std::expected<void, std::string> start_application(const std::string& name) override {
    std::vector<fs::path> folders;
    // The user's own Start menu comes before the shared one, and the search keeps that order.
    // REFKNOWNFOLDERID is a reference, which an initializer list can't hold, hence std::cref. A
    // folder Windows can't name is left out.
    for (REFKNOWNFOLDERID id : {std::cref(FOLDERID_Programs), std::cref(FOLDERID_CommonPrograms)}) {
      if (auto folder = known_folder(id)) folders.push_back(std::move(*folder));
    }
    auto application = find_installed_application(win::to_wide(name), folders);
    if (!application) return std::unexpected(windows_error_text(ERROR_FILE_NOT_FOUND));
    // The result may be a .lnk file, which only the shell can follow, so it is opened and not
    // started as a process.
    return shell_open(application->native());
  }
};

}  // namespace

std::wstring quote_windows_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote gives 1 * 2 + 1 = 3 backslashes and then the quote, which
    // parsers read back as one backslash and a literal quote. Before any other character the run
    // is written as it was.
    if (c == L'"') {
      // Each backslash before a quote is doubled, and the quote escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::optional<std::wstring> windows_command_line(std::wstring_view program,
                                                 const std::vector<std::wstring>& arguments) {
  // The view is given its length of 2 so that it includes the NUL; built from the literal alone it
  // would end at the quote.
  if (program.empty() || program.find_first_of(std::wstring_view(L"\"\0", 2)) != std::wstring_view::npos) {
    return std::nullopt;
  }
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const auto& argument : arguments) {
    if (argument.find(L'\0') != std::wstring::npos) return std::nullopt;
    line += L' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

// For C:/a b/c.txt, an item, the line ends in /select,"C:\a b\c.txt". Passing that as an ordinary
// argument would put the quotes around the whole word, /select included.
std::optional<std::wstring> reveal_command_line(std::wstring_view explorer, std::wstring_view path, bool folder) {
  if (path.find(L'"') != std::wstring_view::npos) return std::nullopt;
  std::wstring text(path);
  std::replace(text.begin(), text.end(), L'/', L'\\');
  if (folder) return windows_command_line(explorer, {text});
  auto line = windows_command_line(explorer, {});
  // The path is appended by hand below, so it misses the NUL check that windows_command_line makes
  // on its arguments.
  if (!line || text.find(L'\0') != std::wstring::npos) return std::nullopt;
  // Explorer reads its own command line: /select, and the path in quotes,
  // passed as they are.
  return *line + L" /select,\"" + text + L"\"";
}

std::optional<fs::path> find_installed_application(std::wstring_view name,
                                                   const std::vector<fs::path>& start_menu_folders) {
  if (!plain_file_name(name)) return std::nullopt;
  // The user's entry wins over the machine's, and any App Paths entry wins over the Start menu.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto found = app_paths_entry(root, name)) return found;
  }
  for (const auto& folder : start_menu_folders) {
    if (auto found = start_menu_shortcut(name, folder)) return found;
  }
  return std::nullopt;
}

std::shared_ptr<Launcher> make_windows_launcher() { return std::make_shared<WindowsLauncher>(); }

}  // namespace velko
