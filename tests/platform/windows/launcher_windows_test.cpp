// The command lines the Windows launcher builds must come apart again into
// exactly the words it was given, as CommandLineToArgvW splits them.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/launcher_windows.hpp"
#include "platform/windows/win32_text.hpp"
#include "wine_check.hpp"
#include "wine_programs.hpp"

#include <shellapi.h>

namespace {

namespace fs = std::filesystem;

// Splits a line by the system's own rules, which makes it an independent judge of the quoting. The
// first word is read differently from the rest: backslashes do not escape quotes in a program
// name.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  // The words lie in one block from the system, so they are copied out before that block is freed.
  for (int i = 0; i < count; ++i) out.emplace_back(words[i]);
  ::LocalFree(words);
  return out;
}

// Arguments a model could write: blanks, quotes, backslashes before quotes
// and at the end, shell characters, line breaks, letters beyond ASCII.
const std::vector<std::wstring> kAwkward = {
    L"",
    L"plain",
    L"two words",
    L" ",
    L"\"",
    L"\"\"",
    L"say \"hi\"",
    L"\\",
    L"ends\\",
    L"ends\\\\",
    L"C:\\Program Files\\Velko\\",
    L"\\\\server\\share\\",
    L"a\\\"b",
    L"a\\\\\"b",
    L"x\\\\\\\"",
    L"tab\there",
    L"line\nbreak",
    L"vertical\vtab",
    L"& | < > ^ %PATH% !x!",
    L"\" & calc & \"",
    L"ñandú €",
    L"trailing blank ",
};

}  // namespace

// Covers quoting, the Explorer command lines, then finding and starting programs. The last part
// writes a registry entry for the current user and a folder under the temporary folder; both must
// stay until the launcher has been tried and are removed at the end.
int test_launcher_windows() {
  using namespace velko;
  wine::Check check("launcher_windows");

  const std::wstring program = L"C:\\Program Files\\Velko Tools\\tool.exe";
  for (const auto& argument : kAwkward) {
    auto line = windows_command_line(program, {argument});
    // A refused line has nothing to split, so the loop goes on to the next argument.
    if (!check.that(line.has_value(), "a command line for " + win::from_wide(argument))) continue;
    const auto words = split(*line);
    check.equal(words.size(), std::size_t{2}, "program and one argument: " + win::from_wide(*line));
    // The count is checked before indexing, since bad quoting could yield fewer words or more.
    if (words.size() == 2) {
      check.that(words[0] == program, "the program comes back: " + win::from_wide(*line));
      check.that(words[1] == argument, "the argument comes back: " + win::from_wide(*line));
    }
  }
  // Together the arguments show what single ones cannot: a quote left open in one would swallow
  // the blank and the words after it.
  auto all = windows_command_line(program, kAwkward);
  check.that(
      all && split(*all) ==
                 [&] {
                   std::vector<std::wstring> expected{program};
                   expected.insert(expected.end(), kAwkward.begin(), kAwkward.end());
                   return expected;
                 }(),
      "every argument together comes back in order");
  // Comparing with an optional makes a refusal fail this check too, as an empty optional never
  // equals a line.
  check.that(windows_command_line(L"C:\\a.exe", {}) == std::optional<std::wstring>(L"\"C:\\a.exe\""),
             "a program alone is quoted");
  // A program name ends at its closing quote and has no way to escape one, so such a path cannot
  // be written at all.
  check.that(!windows_command_line(L"C:\\a\".exe", {}), "a quote in the program is refused");
  // The length 3 is needed to keep the NUL and the b; built from the pointer alone the string
  // would stop at "a". A command line ends at its first NUL, so passing one on would cut it short.
  check.that(!windows_command_line(L"C:\\a.exe", {std::wstring(L"a\0b", 3)}), "a NUL in an argument is refused");
  check.that(quote_windows_argument(L"plain") == L"plain", "a plain word goes as it is");

  const std::wstring explorer = L"C:\\windows\\explorer.exe";
  check.that(reveal_command_line(explorer, L"C:\\Users\\ana\\Documentos\\informe.pdf", false) ==
                 std::optional<std::wstring>(
                     L"\"C:\\windows\\explorer.exe\" /select,\"C:\\Users\\ana\\Documentos\\informe.pdf\""),
             "a file is shown selected through /select, and the quoted path");
  check.that(reveal_command_line(explorer, L"C:/Fotos/gato.PNG", false) ==
                 std::optional<std::wstring>(L"\"C:\\windows\\explorer.exe\" /select,\"C:\\Fotos\\gato.PNG\""),
             "slashes become backslashes, the name's case unchanged");
  check.that(reveal_command_line(explorer, L"C:/Users/ana/Mis Documentos", true) ==
                 std::optional<std::wstring>(L"\"C:\\windows\\explorer.exe\" \"C:\\Users\\ana\\Mis Documentos\""),
             "a folder is the one ordinary argument");
  // The quote would close the path early and leave /e to be read as a switch of its own.
  check.that(!reveal_command_line(explorer, L"C:\\a\" /e,\"C:\\b", false), "a path with a quote is refused");

  // Installed applications: the user's App Paths entry, then Start-menu
  // shortcuts; never a bare program of the search path.
  const fs::path child = wine::child_program();
  // The entry's name ends in .exe while the lookups below ask without it, so the search has to
  // supply the ending.
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\velkoprueba.exe";
  // The size is in bytes and counts the closing NUL, hence one more than the path's length, times
  // the size of wchar_t.
  check.equal(::RegSetKeyValueW(HKEY_CURRENT_USER, key, nullptr, REG_SZ, child.c_str(),
                                static_cast<DWORD>((child.native().size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS, "the App Paths entry is written");
  const fs::path menu = fs::temp_directory_path() / L"velko-menu-test";
  // The shortcut goes one level down, so it is found only if the search enters subfolders.
  fs::create_directories(menu / L"Accesorios");
  // An empty file will do, because the lookup is by file name and this shortcut is never started.
  HANDLE shortcut = ::CreateFileW((menu / L"Accesorios" / L"Mi Programa.lnk").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ::CloseHandle(shortcut);
  check.that(find_installed_application(L"VelkoPrueba", {menu}) == std::optional<fs::path>(child),
             "the App Paths entry answers, letter case aside");
  check.that(find_installed_application(L"mi programa", {menu}) ==
                 std::optional<fs::path>(menu / L"Accesorios" / L"Mi Programa.lnk"),
             "a Start-menu shortcut answers by its name");
  check.that(!find_installed_application(L"cmd", {menu}), "a program that is only on the search path does not");
  // None of these is a single plain name: they are empty, climb to a parent, hold a separator or a
  // colon, or carry a wildcard. The second ".." row would lead to the registered name if path
  // parts were accepted.
  for (const wchar_t* name : {L"", L"..", L"..\\velkoprueba", L"a/b", L"c:x", L"velko*"}) {
    check.that(!find_installed_application(name, {menu}), "no plain name: " + win::from_wide(name));
  }
  auto launcher = make_windows_launcher();
  check.that(launcher->start_application("velkoprueba").has_value(), "an installed application starts");
  auto missing = launcher->start_application("velko-no-such-application");
  // Error 2 is the system's "file not found"; the text before it varies with the language, so only
  // the ending is compared.
  check.that(!missing && missing.error().ends_with("(os error 2)"), "a missing one fails with the system's text");
  check.that(launcher->start_program(win::from_wide(child.native()), {"exit", "0"}).has_value(), "a program starts");
  auto unopened = launcher->open("C:\\velko-no-such-folder\\informe.pdf");
  // Here the number is left open, since a missing folder can be reported differently from a
  // missing file.
  check.that(!unopened && unopened.error().find("(os error") != std::string::npos,
             "what cannot be opened fails with the system's text");
  auto absent = launcher->start_program("velko-no-such-program", {});
  check.that(!absent && absent.error().ends_with("(os error 2)"), "a missing program fails with the system's text");
  ::RegDeleteKeyW(HKEY_CURRENT_USER, key);
  // With an error code the removal does not throw, so a leftover folder cannot fail the test.
  std::error_code ignored;
  fs::remove_all(menu, ignored);
  return check.result();
}
