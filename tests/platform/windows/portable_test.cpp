// The portable parts of src/common the backend builds on, as MinGW compiles
// them: shortcut texts, JSON, the UTF-8 and UTF-16 conversions.

#include <string>

#include <windows.h>
#include "common/json.hpp"
#include "common/shortcut.hpp"
#include "common/text.hpp"
#include "platform/windows/wide_text.hpp"

#include "wine_check.hpp"

// Feeds the shared text helpers fixed inputs and compares whole results, so a difference in how
// this compiler treats characters shows up at once.
int test_portable() {
  velko::wine::Check check("portable");
  // Spaces and letter case vary on purpose: modifiers come out in lower case and "keya" as "KeyA".
  const auto shortcut = velko::parse_shortcut(" Ctrl + shift+keya ");
  check.that(shortcut && shortcut->text() == "ctrl+shift+KeyA", "a shortcut text");
  const auto record = velko::parse_record(R"({"b":1,"a":"ñ"})");
  check.that(record && record->dump() == R"({"b":1,"a":"ñ"})", "a JSON record keeps its order and text");
  // The í is two bytes in UTF-8, hence %C3%AD, while the drive's colon stays as it is.
  check.equal(velko::file_uri(L"C:\\Users\\Ana María\\x.png"), std::string("file:///C:/Users/Ana%20Mar%C3%ADa/x.png"),
              "a file address of a drive path");

  const std::string text = "Señal \xF0\x9F\x8E\xB5 ok";
  // The last symbol lies beyond U+FFFF, so its four UTF-8 bytes become a surrogate pair of two
  // wchar_t.
  check.equal(velko::win::to_wide(text), std::wstring(L"Se\u00F1al \U0001F3B5 ok"), "UTF-8 to UTF-16");
  check.equal(velko::win::from_wide(velko::win::to_wide(text)), text, "and back");
  check.equal(velko::win::from_wide(velko::win::to_wide("a\xFF"
                                                        "b")),
              std::string("a\xEF\xBF\xBD"
                          "b"),
              "an invalid byte becomes U+FFFD");
  check.that(velko::win::error_text(ERROR_FILE_NOT_FOUND) != "error 2", "the system's text for an error");
  check.that(!velko::win::error_text(ERROR_FILE_NOT_FOUND).ends_with("\n"), "without its line break");
  return check.result();
}
