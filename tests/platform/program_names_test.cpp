/*
 * Checks how Windows program names translate to Linux executable names, and how an executable is
 * matched against a table of Windows names through that translation.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/program_names.hpp"

namespace velko {
namespace {

TEST(ProgramNames, WindowsNamesAndTheirLinuxExecutables) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows{
      {"chrome.exe", {"chrome", "chromium"}},
      {"firefox.exe", {"firefox", "firefox-esr", "firefox-bin"}},
      {"vivaldi.exe", {"vivaldi", "vivaldi-bin"}},
      {"msedge.exe", {"msedge"}},
      {"Spotify.EXE", {"spotify"}},
      {"vlc", {"vlc"}},
  };
  // Case does not matter and the .exe ending may be missing: "Spotify.EXE" gives "spotify".
  for (const auto& [windows_name, linux_names] : rows) EXPECT_EQ(linux_program_names(windows_name), linux_names);
}

TEST(ProgramNames, AnExecutableMatchesTheProgramsOfATable) {
  constexpr std::array<std::string_view, 3> browsers{"chrome.exe", "firefox.exe", "opera.exe"};
  for (std::string_view exe : {"chrome", "chromium", "firefox-esr", "firefox-bin", "opera"})
    EXPECT_TRUE(linux_program_matches(exe, browsers)) << exe;
  // Whole names must match: "chromium-browser" only begins like "chromium", and "vivaldi" is not
  // in this table.
  for (std::string_view exe : {"chrome.exe", "chromium-browser", "firefox-esr.bin", "vivaldi", "python3.11", ""})
    EXPECT_FALSE(linux_program_matches(exe, browsers)) << exe;
}

}  // namespace
}  // namespace velko
