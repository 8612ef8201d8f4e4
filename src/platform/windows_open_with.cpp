/*
 * Composes `reg add` argument lists without running them. reg_add fixes the shape of one list, and
 * windows_image_opener_entries fills it for the application key, the ProgId and the extensions,
 * using one open command for both keys.
 */
#include "platform/windows_open_with.hpp"

#include <array>

#include <fmt/format.h>

namespace velko {
namespace {

constexpr std::string_view kApplicationKey = "HKCU\\Software\\Classes\\Applications\\tarvin.exe";
constexpr std::string_view kProgIdKey = "HKCU\\Software\\Classes\\Velko.Imagen";
constexpr std::array<std::string_view, 6> kExtensions{"png", "jpg", "jpeg", "gif", "webp", "bmp"};

// One `reg add` of a REG_SZ value; an empty value name is the key's default.
std::vector<std::string> reg_add(std::string key, std::string_view value_name, std::string data) {
  std::vector<std::string> arguments{"add", std::move(key)};
  if (value_name.empty()) {
    arguments.emplace_back("/ve");
  } else {
    arguments.emplace_back("/v");
    arguments.emplace_back(value_name);
  }
  for (const char* word : {"/t", "REG_SZ", "/d"}) arguments.emplace_back(word);
  arguments.push_back(std::move(data));
  // Overwrites an existing value without asking, so the entries can be written again and no prompt
  // waits for an answer.
  arguments.emplace_back("/f");
  return arguments;
}

}  // namespace

std::vector<std::vector<std::string>> windows_image_opener_entries(std::string_view executable) {
  // The quotes keep a path with spaces in one piece: C:\My Apps\a.exe gives "C:\My Apps\a.exe"
  // "%1", where the shell puts the chosen file in place of %1.
  const std::string open_command = fmt::format("\"{}\" \"%1\"", executable);
  std::vector<std::vector<std::string>> rows;
  rows.push_back(reg_add(std::string(kApplicationKey), "FriendlyAppName", "Velko"));
  rows.push_back(reg_add(fmt::format("{}\\shell\\open\\command", kApplicationKey), "", open_command));
  rows.push_back(reg_add(std::string(kProgIdKey), "", "Imagen (Velko)"));
  rows.push_back(reg_add(std::string(kProgIdKey), "FriendlyTypeName", "Imagen"));
  rows.push_back(reg_add(fmt::format("{}\\shell\\open", kProgIdKey), "FriendlyAppName", "Velko"));
  rows.push_back(reg_add(fmt::format("{}\\shell\\open\\command", kProgIdKey), "", open_command));
  // Two rows per extension after the six fixed ones: 6 + 6 * 2 = 18. Their data is empty because
  // the value's name carries the information.
  for (std::string_view extension : kExtensions) {
    rows.push_back(reg_add(fmt::format("{}\\SupportedTypes", kApplicationKey), fmt::format(".{}", extension), ""));
    rows.push_back(
        reg_add(fmt::format("HKCU\\Software\\Classes\\.{}\\OpenWithProgids", extension), "Velko.Imagen", ""));
  }
  return rows;
}

}  // namespace velko
