/*
 * Checks the Linux readers of system facts. The text parsers get literal release and mount tables,
 * the graphics check gets a temporary folder laid out like /dev, and one call gathers the facts of
 * the machine running the test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/linux/system_facts_linux.hpp"

namespace velko {
namespace {

TEST(SystemFactsLinux, ReadsReleaseNamesAndMountedBlockDevices) {
  EXPECT_EQ(os_name_from_release("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  // Without PRETTY_NAME the answer is NAME and VERSION joined by a space, and single quotes come
  // off like double ones.
  EXPECT_EQ(os_name_from_release("NAME=Fedora\nVERSION='39 (Workstation)'\n"), "Fedora 39 (Workstation)");
  EXPECT_EQ(os_name_from_release(""), std::nullopt);
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/loop0 /snap/x squashfs ro 0 0\n"
      "/dev/sdb1 /media/mi\\040usb vfat rw 0 0\n/dev/sda1 / ext4 rw 0 0\n";
  // Five lines leave two disks: proc and the loop device drop out, and the second /dev/sda1 line
  // repeats the first. The callback supplies the sizes, so the mount points need not exist.
  const auto disks = disks_from_mounts(mounts, [](const std::string& m) { return DiskVolume{m, 2, 1}; });
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].mount_point, "/");
  EXPECT_EQ(disks[1].mount_point, "/media/mi usb");
  // This machine's own facts are read at all.
  const SystemFacts here = gather_linux_system_facts();
  EXPECT_GT(here.logical_processors, 0u);
  EXPECT_GT(here.memory_bytes, 0u);
}

TEST(SystemFactsLinux, GraphicsHardwareIsARenderNodeOrTheNvidiaControlDevice) {
  // mkdtemp writes the final name over the X's, so it needs a buffer it can change.
  std::string pattern = (std::filesystem::temp_directory_path() / "velko-dev-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dev = pattern;
  const auto touch = [&](const std::filesystem::path& name) {
    std::filesystem::create_directories((dev / name).parent_path());
    std::ofstream(dev / name) << "";
  };
  EXPECT_FALSE(linux_graphics_hardware(dev));  // no dri folder at all
  touch("dri/card0");
  EXPECT_FALSE(linux_graphics_hardware(dev));  // a display without a render node
  touch("dri/renderD128");
  EXPECT_TRUE(linux_graphics_hardware(dev));
  // With dri gone, only the control device can make the next answer true.
  std::filesystem::remove_all(dev / "dri");
  touch("nvidiactl");
  EXPECT_TRUE(linux_graphics_hardware(dev));
  std::filesystem::remove_all(dev);
}

}  // namespace
}  // namespace velko
