// The zip task on a sparse 4 GiB file: refused by the writer before the
// archive would need ZIP64. Slow (the whole file is deflated), so apart.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "common/zip/zip_reader.hpp"
#include "files/zip_tasks.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

TEST(ZipTaskLarge, RefusesAFileOfFourGibibytes) {
  std::string pattern = (fs::temp_directory_path() / "velko-zip-large-XXXXXX").string();
  const fs::path root = fs::canonical(::mkdtemp(pattern.data()));
  const fs::path big = root / "Fotos" / "grande.bin";
  fs::create_directories(big.parent_path());
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);  // sparse: no disk taken
  ::close(fd);

  auto created = task_zip({root / "Fotos"});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "zip: the file Fotos/grande.bin reaches the 4 GiB a Zip entry can hold");
  auto archive = ZipArchive::open(root / "Fotos.zip");
  ASSERT_TRUE(archive) << archive.error().text;
  ASSERT_EQ(archive->entries().size(), 2u);
  EXPECT_EQ(archive->entries()[1].name, "Fotos/grande.bin");
  EXPECT_LT(archive->entries()[1].uncompressed_size, std::uint64_t{1} << 32);
  fs::remove_all(root);
}

}  // namespace
}  // namespace velko
