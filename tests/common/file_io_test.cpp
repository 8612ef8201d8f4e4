// Whole reads of regular files only, and new files that are never replaced
// and never left half written.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/file_io.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  FileIo() {
    std::string pattern = (fs::temp_directory_path() / "velko-file-io-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~FileIo() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(FileIo, ReadsOnlyRegularFiles) {
  std::ofstream(root_ / "a.json", std::ios::binary) << std::string(100'000, 'x');
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_directories(root_ / "folder");
  fs::create_symlink(root_ / "a.json", root_ / "link");
  EXPECT_EQ(read_regular_file(root_ / "a.json").value_or(""), std::string(100'000, 'x'));
  EXPECT_EQ(read_regular_file(root_ / "link").value_or("").size(), 100'000u);
  // A FIFO without a writer would block a plain open for good.
  EXPECT_EQ(read_regular_file(root_ / "fifo").error(), "Argumento inválido (os error 22)");
  EXPECT_EQ(read_regular_file(root_ / "folder").error(), "Es una carpeta (os error 21)");
  EXPECT_EQ(read_regular_file(root_ / "missing").error(), "No existe el archivo o la carpeta (os error 2)");
}

TEST_F(FileIo, NewFilesNeverReplaceAndNeverStayHalfWritten) {
  ASSERT_TRUE(write_new_file(root_ / "n.json", "{}"));
  EXPECT_EQ(read_file_bytes(root_ / "n.json").value_or(""), "{}");
  auto again = write_new_file(root_ / "n.json", "other");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EEXIST);
  EXPECT_EQ(read_file_bytes(root_ / "n.json").value_or(""), "{}");

  // A write cut short by the file-size limit removes the file it made.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto cut = write_new_file(root_ / "big.json", std::string(1000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), EFBIG);
  EXPECT_FALSE(fs::exists(root_ / "big.json"));
}

}  // namespace
}  // namespace velko
