// The image opener runs once per version and executable: the marker decides,
// and is written only after a registration that worked.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/file_io.hpp"
#include "files/image_opener.hpp"
#include "files/temp_home.hpp"
#include "platform/linux/registration_xdg.hpp"
#include "platform/sim/registration_sim.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

// The registration here is a recorder in memory and the marker a real file in the temporary home,
// so a test counts attempts in the log and reads the outcome on disk.
class ImageOpener : public ::testing::Test {
 protected:
  fs::path data() const { return *home_.app().paths().data_dir; }
  fs::path marker() const { return data() / "abrir-con.txt"; }
  // A marker that cannot be read gives a placeholder text, so a comparison fails with a readable
  // message.
  std::string marker_text() const { return read_file_bytes(marker()).value_or("<none>"); }
  void run(const std::optional<fs::path>& executable) { register_image_open_with(registration_, data(), executable); }

  mutable testing::TempHome home_;
  MemoryRegistration registration_;
  const fs::path exe_ = "/opt/mi programa/tarvin";
};

TEST_F(ImageOpener, RegistersOncePerVersionAndPath) {
  run(exe_);
  EXPECT_EQ(registration_.log(), (std::vector<std::string>{"image opener tarvin Velko /opt/mi programa/tarvin"}));
  EXPECT_EQ(marker_text(), "0.9.32|/opt/mi programa/tarvin");
  run(exe_);
  EXPECT_EQ(registration_.log().size(), 1u);

  struct Case {
    std::string marker;
    fs::path executable;
  };
  // Each case differs from a matching marker in one respect: a trailing newline, the case of one
  // folder, the version, or the executable being run. Each must register again, so the marker is
  // compared whole and byte for byte.
  for (const Case& c : std::vector<Case>{{"0.9.32|/opt/mi programa/tarvin\n", exe_},
                                         {"0.9.32|/OPT/mi programa/tarvin", exe_},
                                         {"0.9.31|/opt/mi programa/tarvin", exe_},
                                         {"0.9.32|/opt/mi programa/tarvin", "/usr/local/bin/tarvin"}}) {
    SCOPED_TRACE(c.marker);
    ASSERT_TRUE(replace_file_atomically(marker(), c.marker));
    const auto before = registration_.log().size();
    run(c.executable);
    EXPECT_EQ(registration_.log().size(), before + 1);
    EXPECT_EQ(marker_text(), open_with_marker_text(c.executable));
  }
}

TEST_F(ImageOpener, AFailedRegistrationIsTriedAgain) {
  run(std::nullopt);
  EXPECT_TRUE(registration_.log().empty());
  registration_.fail_with("no applications folder");
  run(exe_);
  EXPECT_FALSE(fs::exists(marker()));
  // The failed attempt is in the log too: as it left no marker, this run makes the second line.
  run(exe_);
  EXPECT_EQ(registration_.log().size(), 2u);
}

// The desktop's own registration on a temporary XDG data folder.
class DesktopImageOpener : public ImageOpener {
 protected:
  // desktop_ is built before this body sets the variable, so the registration has to look the
  // folder up when it is called, not when it is constructed.
  DesktopImageOpener() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", (home_.root() / "xdg").c_str(), 1);
  }
  ~DesktopImageOpener() override {
    // The environment belongs to the whole process. An unset variable is put back as unset, which
    // differs from one set to an empty value.
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  fs::path entry() const { return home_.root() / "xdg/applications/tarvin-imagen.desktop"; }

  DesktopEntryRegistration desktop_;
  std::optional<std::string> saved_;
};

// Gives only the command's standard output. The exit status is dropped, and a command that cannot
// be started gives an empty string, so callers must judge the text.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

TEST_F(DesktopImageOpener, EntryThenMarkerAndTheDesktopFindsIt) {
  // The desktop lists only entries whose program exists.
  const fs::path program = home_.file("mi programa/tarvin", "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  register_image_open_with(desktop_, data(), program);
  ASSERT_TRUE(fs::exists(entry()));
  EXPECT_EQ(marker_text(), "0.9.32|" + program.string());
  // update-desktop-database refreshed the folder's cache.
  EXPECT_NE(testing::read_all(home_.root() / "xdg/applications/mimeinfo.cache").find("tarvin-imagen.desktop"),
            std::string::npos);
  const std::string listed = output_of("XDG_DATA_HOME='" + (home_.root() / "xdg").string() + "' gio mime image/png");
  EXPECT_NE(listed.find("tarvin-imagen.desktop"), std::string::npos) << listed;

  // A second start leaves the entry as it is.
  fs::remove(entry());
  register_image_open_with(desktop_, data(), program);
  // The entry was removed but the marker still matches: the marker alone decides, and a missing
  // entry is not noticed.
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(DesktopImageOpener, NoEntryNoMarker) {
  // A file where the applications folder goes (root writes anywhere else).
  home_.file("xdg/applications");
  register_image_open_with(desktop_, data(), exe_);
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace velko
