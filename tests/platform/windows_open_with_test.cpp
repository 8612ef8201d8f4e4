/*
 * Checks the registry entries that offer the program for opening images, by comparing the whole
 * list built for one program path with a list written out by hand. Each entry is the argument list
 * of one `reg add` command, spelled by two small helpers, one for named values and one for a key's
 * default value. The lists are compared as a whole, so order counts as much as content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_open_with.hpp"

namespace velko {
namespace {

using Arguments = std::vector<std::string>;

Arguments value(std::string key, std::string name, std::string data) {
  return {"add", std::move(key), "/v", std::move(name), "/t", "REG_SZ", "/d", std::move(data), "/f"};
}
Arguments default_value(std::string key, std::string data) {
  return {"add", std::move(key), "/ve", "/t", "REG_SZ", "/d", std::move(data), "/f"};
}

TEST(WindowsOpenWith, EighteenEntriesInTableOrder) {
  const std::string open = R"("C:\Program Files\Velko nuevo\velko.exe" "%1")";
  const std::string app = R"(HKCU\Software\Classes\Applications\tarvin.exe)";
  const std::string progid = R"(HKCU\Software\Classes\Velko.Imagen)";
  std::vector<Arguments> expected{
      value(app, "FriendlyAppName", "Velko"),
      default_value(app + R"(\shell\open\command)", open),
      default_value(progid, "Imagen (Velko)"),
      value(progid, "FriendlyTypeName", "Imagen"),
      value(progid + R"(\shell\open)", "FriendlyAppName", "Velko"),
      default_value(progid + R"(\shell\open\command)", open),
  };
  // Two entries for each of six extensions, after the six fixed ones: 6 + 12 = 18.
  for (const char* extension : {"png", "jpg", "jpeg", "gif", "webp", "bmp"}) {
    expected.push_back(value(app + R"(\SupportedTypes)", std::string(".") + extension, ""));
    expected.push_back(
        value(std::string(R"(HKCU\Software\Classes\.)") + extension + R"(\OpenWithProgids)", "Velko.Imagen", ""));
  }
  // The key names tarvin.exe whatever the running file is called.
  EXPECT_EQ(windows_image_opener_entries(R"(C:\Program Files\Velko nuevo\velko.exe)"), expected);
}

}  // namespace
}  // namespace velko
