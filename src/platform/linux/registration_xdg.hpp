#pragma once
// Freedesktop desktop entries: start at login (XDG autostart), the
// link-scheme handler and the image opener, all for the current user.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/system_registration.hpp"

namespace velko {

// The program as one argument of an Exec line, quoted as desktop entries ask.
std::string desktop_exec_argument(std::string_view program);

// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) and
// $XDG_DATA_HOME/applications (default ~/.local/share/applications); nothing
// when neither the variable nor HOME is usable.
std::filesystem::path autostart_folder();
std::filesystem::path applications_folder();

class Autostart {
 public:
  Autostart(std::filesystem::path folder, std::string name, std::filesystem::path executable);

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  bool is_enabled() const;
  std::filesystem::path entry_path() const { return folder_ / (name_ + ".desktop"); }

 private:
  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path executable_;
};

// Writes "<name>-handler.desktop" declaring the program the handler of
// "x-scheme-handler/<scheme>"; returns the entry's path.
std::expected<std::filesystem::path, std::string> register_url_scheme(const std::filesystem::path& folder,
                                                                      std::string_view name, std::string_view scheme,
                                                                      const std::filesystem::path& executable);

// Writes "<name>-imagen.desktop" (shown as `title`) offering the program for
// the image types it opens, then refreshes the folder's MIME cache with
// update-desktop-database when that program is there (the cache only speeds
// lookups: its absence or failure is ignored); returns the entry's path.
std::expected<std::filesystem::path, std::string> register_image_opener(const std::filesystem::path& folder,
                                                                        std::string_view name, std::string_view title,
                                                                        const std::filesystem::path& executable);

// The registration through desktop entries in the XDG folders of the
// environment.
class DesktopEntryRegistration final : public SystemRegistration {
 public:
  Status enable_autostart(std::string_view name, const std::filesystem::path& executable) override;
  Status disable_autostart(std::string_view name) override;
  bool autostart_enabled(std::string_view name) const override;
  Status register_url_scheme(std::string_view name, std::string_view scheme,
                             const std::filesystem::path& executable) override;
  Status register_image_opener(std::string_view name, std::string_view title,
                               const std::filesystem::path& executable) override;
};

}  // namespace velko
