/*
 * Lower-cases a Windows program name, strips its ".exe" and adds the table's extra Linux names,
 * then compares an executable with that list exactly, case included. The list is built anew for
 * each lookup.
 */
#include "platform/program_names.hpp"

#include <algorithm>
#include <array>

#include "common/text.hpp"

namespace velko {
namespace {

struct KnownProgram {
  std::string_view windows_name;
  std::array<std::string_view, 3> more;  // Linux names besides the plain one; empty slots unused
};

// Browsers whose Linux packages install the binary under another name.
constexpr std::array<KnownProgram, 3> kKnownPrograms{{
    {"chrome.exe", {"chromium", "", ""}},
    {"firefox.exe", {"firefox-esr", "firefox-bin", ""}},
    {"vivaldi.exe", {"vivaldi-bin", "", ""}},
}};

}  // namespace

std::vector<std::string> linux_program_names(std::string_view windows_name) {
  const std::string name = ascii_lower(windows_name);
  std::string_view plain = name;
  if (plain.ends_with(".exe")) plain.remove_suffix(4);
  std::vector<std::string> out{std::string(plain)};
  for (const auto& known : kKnownPrograms) {
    // The table is keyed by the full lower-cased name, so "Chrome.EXE" gives "chrome" and
    // "chromium", while "chrome" without the extension gives just "chrome".
    if (known.windows_name != name) continue;
    for (auto more : known.more)
      if (!more.empty()) out.emplace_back(more);
  }
  return out;
}

bool linux_program_matches(std::string_view exe, std::span<const std::string_view> windows_names) {
  // An empty `windows_names` matches nothing.
  return std::ranges::any_of(windows_names, [&](std::string_view windows_name) {
    const auto names = linux_program_names(windows_name);
    return std::ranges::find(names, exe) != names.end();
  });
}

}  // namespace velko
