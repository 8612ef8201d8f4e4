#include <gtest/gtest.h>

#include "platform/linux/launcher_linux.hpp"

namespace velko {
namespace {

TEST(Launcher, FileUrisEscapeEverythingButUnreservedBytes) {
  EXPECT_EQ(file_uri("/home/ana/a b/ñ#.txt"), "file:///home/ana/a%20b/%C3%B1%23.txt");
}

}  // namespace
}  // namespace velko
