/*
 * Writes autostart entries, a URL scheme and image opener entries under HKEY_CURRENT_USER, which
 * needs no administrator rights. Each write goes through write_value, which opens the key, sets
 * one value and closes it again; nothing is cached between calls. Autostart is spread over two
 * keys, the command in one and the user's on/off switch in the other, and its three methods work
 * on both. Image opener entries arrive as reg.exe argument lists, which reg_add_value turns into
 * values that are written directly, without starting a program.
 */
#include "platform/windows/registration_registry.hpp"

#include <array>

#include "platform/windows/win32_text.hpp"
#include "platform/windows_open_with.hpp"

namespace velko {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

Status write_value(const std::wstring& key, const std::wstring& name, DWORD type, const void* data, DWORD size) {
  HKEY opened = nullptr;
  // Opens the key or creates it along with missing parents. An empty name below stands for the
  // key's default value.
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                     nullptr, &opened, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(windows_error_text(static_cast<DWORD>(status)));
  status =
      ::RegSetValueExW(opened, name.empty() ? nullptr : name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  ::RegCloseKey(opened);
  if (status != ERROR_SUCCESS) return std::unexpected(windows_error_text(static_cast<DWORD>(status)));
  return {};
}

Status write_text(const RegistryValue& value) {
  // The size is in bytes and includes the terminating null: L"ab" gives (2 + 1) * 2 = 6.
  return write_value(value.key, value.name, REG_SZ, value.data.c_str(),
                     static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t)));
}

Status delete_value(const wchar_t* key, const std::wstring& name) {
  const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name.c_str());
  // A missing value counts as deleted, so disabling twice succeeds.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(windows_error_text(static_cast<DWORD>(status)));
  }
  return {};
}

// The open command of a program: its path and the argument, each quoted.
std::wstring open_command(const std::filesystem::path& executable) {
  return L"\"" + executable.native() + L"\" \"%1\"";
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !ascii_letter(scheme.front())) return false;
  for (const char c : scheme) {
    if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::optional<RegistryValue> reg_add_value(const std::vector<std::string>& arguments) {
  constexpr std::string_view kRoot = "HKCU\\";
  // Seven is only enough for the first checks. The exact counts below keep every index in range:
  // with "/ve" there are 8 arguments and at becomes 3, with "/v" and a name there are 9 and at
  // becomes 4, so at + 4 is the last one either way.
  if (arguments.size() < 7 || arguments[0] != "add" || !arguments[1].starts_with(kRoot)) return std::nullopt;
  RegistryValue value;
  value.key = win::to_wide(std::string_view(arguments[1]).substr(kRoot.size()));
  std::size_t at = 2;
  if (arguments[at] == "/v" && arguments.size() == 9) {
    value.name = win::to_wide(arguments[at + 1]);
    at += 2;
  } else if (arguments[at] == "/ve" && arguments.size() == 8) {
    at += 1;
  } else {
    return std::nullopt;
  }
  if (arguments[at] != "/t" || arguments[at + 1] != "REG_SZ" || arguments[at + 2] != "/d" ||
      arguments[at + 4] != "/f") {
    return std::nullopt;
  }
  value.data = win::to_wide(arguments[at + 3]);
  return value;
}

Status RegistryRegistration::enable_autostart(std::string_view name, const std::filesystem::path& executable) {
  const std::wstring value_name = win::to_wide(name);
  auto written = write_text({kRunKey, value_name, L"\"" + executable.native() + L"\""});
  if (!written) return written;
  // The start-up list's own switch: 2 in the first byte is "enabled", and
  // without the entry a switch the user turned off earlier would stay off.
  const std::array<BYTE, 12> enabled{2};
  return write_value(kApprovedKey, value_name, REG_BINARY, enabled.data(), static_cast<DWORD>(enabled.size()));
}

Status RegistryRegistration::disable_autostart(std::string_view name) {
  const std::wstring value_name = win::to_wide(name);
  // The command goes first: if that fails, the switch is left as it was.
  auto removed = delete_value(kRunKey, value_name);
  if (!removed) return removed;
  return delete_value(kApprovedKey, value_name);
}

bool RegistryRegistration::autostart_enabled(std::string_view name) const {
  const std::wstring value_name = win::to_wide(name);
  DWORD size = 0;
  // Only the presence of a text value is asked for, so the command itself is not compared with any
  // program.
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, value_name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // Switched off in the start-up list: an odd first byte (3, or 7 where
  // the entry was turned off elsewhere).
  std::array<BYTE, 64> approved{};
  size = static_cast<DWORD>(approved.size());
  if (::RegGetValueW(HKEY_CURRENT_USER, kApprovedKey, value_name.c_str(), RRF_RT_REG_BINARY, nullptr, approved.data(),
                     &size) == ERROR_SUCCESS &&
      size > 0) {
    // 2 & 1 is 0, so on; 3 & 1 is 1, so off. Without a switch entry the command alone decides, and
    // the answer is yes.
    return (approved[0] & 1) == 0;
  }
  return true;
}

Status RegistryRegistration::register_url_scheme(std::string_view name, std::string_view scheme,
                                                 const std::filesystem::path& executable) {
  // The scheme becomes part of a key path, so a backslash in it would lead to another key.
  if (!valid_scheme(scheme)) return std::unexpected(windows_error_text(ERROR_INVALID_NAME));
  const std::wstring key = L"Software\\Classes\\" + win::to_wide(scheme);
  // The empty "URL Protocol" value matters by its presence, which marks the key as a URL scheme.
  for (const RegistryValue& value :
       {RegistryValue{key, L"", L"URL:" + win::to_wide(name)}, RegistryValue{key, L"URL Protocol", L""},
        RegistryValue{key + L"\\shell\\open\\command", L"", open_command(executable)}}) {
    if (auto written = write_text(value); !written) return written;
  }
  return {};
}

Status RegistryRegistration::register_image_opener(std::string_view, std::string_view,
                                                   const std::filesystem::path& executable) {
  // Returned as it is when no entry can be parsed. Otherwise the last refused write replaces it,
  // and a single successful write makes the whole call succeed.
  Status outcome = std::unexpected(windows_error_text(ERROR_INVALID_DATA));
  bool any = false;
  for (const auto& arguments : windows_image_opener_entries(win::from_wide(executable.native()))) {
    auto value = reg_add_value(arguments);
    if (!value) continue;
    // Every entry is tried: one refused write leaves the others of use.
    auto written = write_text(*value);
    if (written) {
      any = true;
    } else {
      outcome = written;
    }
  }
  if (any) return {};
  return outcome;
}

}  // namespace velko
