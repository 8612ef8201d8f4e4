/*
 * Turns text the user gives into one launcher call, trying the readings in a fixed order: web
 * address, existing path, application name. A later reading sees only what the earlier ones did
 * not match, and errors come back as text. Revealing goes another way: the path guard must accept
 * the text first.
 */
#include "files/open_target.hpp"

#include <system_error>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "common/white_space.hpp"
#include "files/launcher.hpp"
#include "files/path_guard.hpp"
#include "files/user_paths.hpp"

namespace velko {

bool is_program_name(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    UChar32 c = 0;
    // Moves `at` past the whole sequence and gives a negative value for malformed UTF-8, which
    // refuses the name.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;
    if (c == ' ' || c == '-' || c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    const auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) continue;
    return false;
  }
  // Empty text passes, as the loop never runs; open_target turns it away before asking.
  return true;
}

std::expected<void, std::string> open_target(AppHandle& app, std::string_view raw) {
  const std::string target(trim_white_space(raw));
  Launcher& launcher = launcher_for(app);
  if (target.starts_with("https://") || target.starts_with("http://")) return launcher.open(target);

  if (auto path = resolve_user_path(app, target)) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::status(*path, error))) return launcher.open(path->string());
  }
  if (target.empty() || target.find_first_of("\\./") != std::string::npos) {
    return std::unexpected(
        fmt::format("no existe \"{}\". para una página web usá la dirección completa con https://", target));
  }
  if (!is_program_name(target)) return std::unexpected(std::string("nombre de programa inválido"));
  // Only an installed application, through what the system knows of it: a
  // plain name never starts whatever program of that name the search path
  // holds (poweroff, reboot...).
  if (!launcher.start_application(target)) {
    return std::unexpected(fmt::format("no encontré el programa \"{}\"", target));
  }
  return {};
}

std::expected<void, std::string> reveal_path(AppHandle& app, std::string_view text) {
  auto path = check_allowed_path(app, text);
  if (!path) return std::unexpected(path.error());
  return launcher_for(app).reveal(*path);
}

}  // namespace velko
