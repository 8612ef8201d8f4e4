/*
 * Checks the desktop files written for starting at login, for a URL scheme and for opening images,
 * by comparing their text with what a desktop expects. TemporaryHome comes first in the tests that
 * write, because the folder functions then answer paths below its root. Each of these tests
 * registers, reads the file back and compares lines or the whole text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/test_support.hpp"
#include "platform/linux/registration_xdg.hpp"

namespace velko {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DesktopEntries, ExecArgumentQuoting) {
  // Two rounds of escaping apply: the quoting of Exec arguments puts a backslash before ", $, `
  // and \, and the string rules of desktop files then double each backslash. So $ becomes \$ and
  // then \\$, and a single backslash ends as four. A percent sign is doubled because it starts a
  // field code.
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"/usr/bin/tarvin", R"("/usr/bin/tarvin")"},
      {"/opt/mi programa/tarvin", R"("/opt/mi programa/tarvin")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/t", R"("/100%%/t")"},
  };
  for (const auto& [program, expected] : rows) EXPECT_EQ(desktop_exec_argument(program), expected) << program;
}

TEST(DesktopEntries, AutostartEnableDisable) {
  testing_support::TemporaryHome home("velko-autostart");
  ASSERT_EQ(autostart_folder(), home.root / "config" / "autostart");
  Autostart autostart(autostart_folder(), "tarvin", "/opt/tarvin/tarvin");
  EXPECT_FALSE(autostart.is_enabled());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.is_enabled());
  std::string entry = read_all(home.root / "config/autostart/tarvin.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/tarvin/tarvin\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
  ASSERT_TRUE(autostart.enable());  // twice is fine
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // nothing left to remove

  // A desktop that switched the entry off keeps it off.
  for (const char* off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    ASSERT_TRUE(autostart.enable());
    // The line goes to the end of the entry that enable() has just written. The file still exists,
    // so is_enabled() has to read its contents and cannot go by its presence.
    std::ofstream(autostart.entry_path(), std::ios::app) << off << "\n";
    EXPECT_FALSE(autostart.is_enabled()) << off;
  }
  // Without a folder there is no place for the entry, and enable() reports failure.
  EXPECT_FALSE(Autostart({}, "tarvin", "/x").enable());
}

TEST(DesktopEntries, SchemeHandlerEntry) {
  testing_support::TemporaryHome home("velko-scheme");
  auto path = register_url_scheme(applications_folder(), "tarvin", "tarvin", "/opt/tarvin/tarvin");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home.root / "data/applications/tarvin-handler.desktop");
  std::string entry = read_all(*path);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/tarvin;\n"), std::string::npos) << entry;
  // The desktop puts the URL in place of %u. It stands outside the quotes because field codes are
  // not allowed inside a quoted argument.
  EXPECT_NE(entry.find("Exec=\"/opt/tarvin/tarvin\" %u\n"), std::string::npos) << entry;
  // Written again at every start, replacing the old one.
  ASSERT_TRUE(register_url_scheme(applications_folder(), "tarvin", "tarvin", "/nuevo/tarvin"));
  // path still names the file of the first call: the same id gives the same file name, so the new
  // program replaces the old entry.
  EXPECT_NE(read_all(*path).find("/nuevo/tarvin"), std::string::npos);
}

TEST(DesktopEntries, ImageOpenerEntry) {
  testing_support::TemporaryHome home("velko-opener");
  auto path = register_image_opener(applications_folder(), "tarvin", "Velko", "/opt/mi programa/tarvin");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home.root / "data/applications/tarvin-imagen.desktop");
  // Listed (no NoDisplay) and only offered: no default association is written.
  EXPECT_EQ(read_all(*path),
            "[Desktop Entry]\nType=Application\nName=Velko\nExec=\"/opt/mi programa/tarvin\" %f\nTerminal=false\n"
            "MimeType=image/png;image/jpeg;image/gif;image/webp;image/bmp;\n");
  // mimeapps.list is where a user's default programs are kept; registering must leave that choice
  // alone.
  EXPECT_FALSE(std::filesystem::exists(home.root / "config/mimeapps.list"));
  EXPECT_FALSE(register_image_opener({}, "tarvin", "Velko", "/x"));
}

}  // namespace
}  // namespace velko
