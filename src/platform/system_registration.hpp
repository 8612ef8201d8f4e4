#pragma once
// The program as the desktop knows it: started at login, the handler of its
// link scheme and one of the programs offered to open images. `name` is the
// program's package name.

#include <filesystem>
#include <string_view>

#include "common/status.hpp"

namespace velko {

class SystemRegistration {
 public:
  virtual ~SystemRegistration() = default;
  virtual Status enable_autostart(std::string_view name, const std::filesystem::path& executable) = 0;
  virtual Status disable_autostart(std::string_view name) = 0;
  virtual bool autostart_enabled(std::string_view name) const = 0;
  virtual Status register_url_scheme(std::string_view name, std::string_view scheme,
                                     const std::filesystem::path& executable) = 0;
  // Offers the program, shown as `title`, among the programs that open png,
  // jpg/jpeg, gif, webp and bmp files, without making it the default. Fails
  // when nothing could be registered.
  virtual Status register_image_opener(std::string_view name, std::string_view title,
                                       const std::filesystem::path& executable) = 0;
};

}  // namespace velko
