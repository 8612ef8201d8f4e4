#pragma once
// A registration that touches nothing, for the tests: every request is
// recorded as a line, and `fail_with` makes every request fail.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/system_registration.hpp"

namespace velko {

class MemoryRegistration final : public SystemRegistration {
 public:
  Status enable_autostart(std::string_view name, const std::filesystem::path& executable) override;
  Status disable_autostart(std::string_view name) override;
  bool autostart_enabled(std::string_view name) const override;
  Status register_url_scheme(std::string_view name, std::string_view scheme,
                             const std::filesystem::path& executable) override;
  Status register_image_opener(std::string_view name, std::string_view title,
                               const std::filesystem::path& executable) override;

  // Requests in order: "autostart <name> <executable>", "no autostart
  // <name>", "scheme <name> <scheme> <executable>", "image opener <name>
  // <title> <executable>".
  std::vector<std::string> log() const;
  void fail_with(std::string text);

 private:
  Status record(std::string line);
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::set<std::string, std::less<>> autostart_;
  std::string failure_;
};

}  // namespace velko
