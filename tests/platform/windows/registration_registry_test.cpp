// Start at login, the link scheme and the image opener in the current
// user's registry (the Wine prefix's own).

#include <string>
#include <vector>

#include "platform/windows/registration_registry.hpp"
#include "platform/windows/win32_text.hpp"
#include "platform/windows_open_with.hpp"
#include "wine_check.hpp"

namespace {

// Writes through RegistryRegistration and reads the values back with the plain registry API, so
// the two sides do not share code. Start at login goes through a full cycle of on, switched off
// from outside, on again and removed; the order matters, since each step expects the state the
// last one left. The link scheme and the image opener follow, the latter compared with the reg add
// argument lists that describe the same entries. read_text gives null for a missing value, another
// type or one too long for its buffer.
std::optional<std::wstring> read_text(const std::wstring& key, const std::wstring& name) {
  wchar_t value[1024];
  // The size is in bytes, not characters. RegGetValueW ends a REG_SZ with a null, so the buffer
  // can be read as a string.
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ, nullptr,
                     value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// A separate list beside Run: an entry here can switch a program off while its Run value stays in
// place.
constexpr wchar_t kApproved[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

}  // namespace

int test_registration_registry() {
  using namespace velko;
  wine::Check check("registration_registry");
  RegistryRegistration registration;
  const std::filesystem::path executable = L"C:\\Program Files\\Velko\\tarvin.exe";
  const std::string name = "com.tarvin.prueba";
  const std::wstring wide_name = win::to_wide(name);

  check.that(!registration.autostart_enabled(name), "not enabled before");
  check.that(registration.enable_autostart(name, executable).has_value(), "enable succeeds");
  // The quotes are part of the stored value. Without them the space in "Program Files" could end
  // the program's name early.
  check.that(read_text(kRun, wide_name) == std::optional<std::wstring>(L"\"C:\\Program Files\\Velko\\tarvin.exe\""),
             "the Run value holds the quoted program");
  check.that(registration.autostart_enabled(name), "enabled after");
  // The first byte is 3 and the other eleven are zero; autostart_enabled must read this as off.
  const BYTE off[12] = {3};
  ::RegSetKeyValueW(HKEY_CURRENT_USER, kApproved, wide_name.c_str(), REG_BINARY, off, sizeof off);
  check.that(!registration.autostart_enabled(name), "switched off in the start-up list counts as off");
  check.that(registration.enable_autostart(name, executable).has_value(), "enable again");
  // Writing the Run value again would not be enough, as the entry set above would still count as
  // off.
  check.that(registration.autostart_enabled(name), "enabling switches the start-up list back on");
  check.that(registration.disable_autostart(name).has_value(), "disable succeeds");
  check.that(!registration.autostart_enabled(name) && !read_text(kRun, wide_name), "and removes the value");
  // Disabling a second time must not report the missing value as an error.
  check.that(registration.disable_autostart(name).has_value(), "disabling what is off succeeds");

  check.that(registration.register_url_scheme("Velko", "tarvinprueba", executable).has_value(), "scheme written");
  const std::wstring scheme_key = L"Software\\Classes\\tarvinprueba";
  check.that(read_text(scheme_key, L"") == std::optional<std::wstring>(L"URL:Velko"), "the scheme's description");
  // The value's presence is what marks the scheme, so its data is empty. That differs from null,
  // which would mean it was not written.
  check.that(read_text(scheme_key, L"URL Protocol") == std::optional<std::wstring>(L""), "marked a URL protocol");
  check.that(read_text(scheme_key + L"\\shell\\open\\command", L"") ==
                 std::optional<std::wstring>(L"\"C:\\Program Files\\Velko\\tarvin.exe\" \"%1\""),
             "opened by the program with the link as its one argument");
  // A scheme starts with a letter and goes on with ASCII letters, digits, plus, minus or dot. A
  // backslash would also lead to another key, since the name becomes part of a registry path.
  for (const char* scheme : {"", "1abc", "tarvin\\..\\evil", "tar vin", "tarvín"}) {
    check.that(!registration.register_url_scheme("Velko", scheme, executable),
               "refused scheme: " + std::string(scheme));
  }
  ::RegDeleteTreeW(HKEY_CURRENT_USER, scheme_key.c_str());

  check.that(reg_add_value({"add", "HKCU\\Software\\A", "/ve", "/t", "REG_SZ", "/d", "x", "/f"}) ==
                 std::optional<RegistryValue>(RegistryValue{L"Software\\A", L"", L"x"}),
             "/ve is the default value");
  // Empty data must come back as a value holding an empty string, not as a failed parse.
  check.that(reg_add_value({"add", "HKCU\\Software\\A", "/v", "N", "/t", "REG_SZ", "/d", "", "/f"}) ==
                 std::optional<RegistryValue>(RegistryValue{L"Software\\A", L"N", L""}),
             "/v names the value, and the data may be empty");
  // Each list departs from the accepted form in one point: the root key, the type, the verb, or
  // the missing /f.
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{"add", "HKLM\\Software\\A", "/ve", "/t", "REG_SZ", "/d", "x", "/f"},
        {"add", "HKCU\\Software\\A", "/ve", "/t", "REG_DWORD", "/d", "1", "/f"},
        {"delete", "HKCU\\Software\\A", "/ve", "/t", "REG_SZ", "/d", "x", "/f"},
        {"add", "HKCU\\Software\\A", "/ve", "/t", "REG_SZ", "/d", "x"}}) {
    check.that(!reg_add_value(other), "not a per-user REG_SZ write: " + other[1] + " " + other[4]);
  }

  const std::filesystem::path opener = L"C:\\Users\\ana\\AppData\\Local\\Velko\\tarvin.exe";
  check.that(registration.register_image_opener("Velko", "Velko", opener).has_value(), "the image opener is written");
  // These are argument lists for reg add, the other description of what register_image_opener has
  // just written.
  const auto entries = windows_image_opener_entries(win::from_wide(opener.native()));
  check.equal(entries.size(), std::size_t{18}, "eighteen entries");
  for (const auto& arguments : entries) {
    auto value = reg_add_value(arguments);
    // Without a parsed value there is no key to look up, so the loop goes on with the next entry.
    if (!check.that(value.has_value(), "each entry is a registry write: " + arguments[1])) continue;
    check.that(read_text(value->key, value->name) == std::optional<std::wstring>(value->data),
               "written as the reg add would: " + arguments[1]);
  }
  // Checked on its own because the command holds nested quotes, around the program and around %1.
  check.that(read_text(L"Software\\Classes\\Velko.Imagen\\shell\\open\\command", L"") ==
                 std::optional<std::wstring>(L"\"" + opener.native() + L"\" \"%1\""),
             "the open command keeps its quotes");
  return check.result();
}
