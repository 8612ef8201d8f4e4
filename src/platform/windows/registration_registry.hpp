#pragma once
// The program as Windows knows it, in the current user's registry: start
// at login (the Run key, and the start-up list's StartupApproved entry that
// Task Manager switches), the link scheme's class key and the image
// opener's entries, all written through RegSetValueExW. The image opener's
// entries are the argument lists of `reg add` (windows_open_with.hpp), the
// documented equivalent, read back here into the same writes.

#include <optional>
#include <string>
#include <vector>

#include "platform/system_registration.hpp"

namespace velko {

// One REG_SZ value under HKEY_CURRENT_USER; an empty name is the key's
// default value.
struct RegistryValue {
  std::wstring key;  // below HKEY_CURRENT_USER
  std::wstring name;
  std::wstring data;

  bool operator==(const RegistryValue&) const = default;
};

// The write a `reg add <HKCU\key> (/v <name> | /ve) /t REG_SZ /d <data> /f`
// argument list stands for; none for any other list.
std::optional<RegistryValue> reg_add_value(const std::vector<std::string>& arguments);

class RegistryRegistration final : public SystemRegistration {
 public:
  Status enable_autostart(std::string_view name, const std::filesystem::path& executable) override;
  Status disable_autostart(std::string_view name) override;
  bool autostart_enabled(std::string_view name) const override;
  // Refuses a scheme that is not letters, digits, "+", "-" and "." after a
  // first letter: it names a key of its own under Software\Classes.
  Status register_url_scheme(std::string_view name, std::string_view scheme,
                             const std::filesystem::path& executable) override;
  // The entries are fixed texts ("Velko", "Imagen (Velko)"): `title` is not
  // asked for on Windows.
  Status register_image_opener(std::string_view name, std::string_view title,
                               const std::filesystem::path& executable) override;
};

}  // namespace velko
