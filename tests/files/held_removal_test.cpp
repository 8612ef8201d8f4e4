// Removing what a task made through the descriptors it holds: links below
// it are removed as links, a tree deeper than the descriptors a process may
// hold goes whole, and what now stands under the made name in its place is
// left alone.

#include "files/held_removal.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "files/other_user.hpp"
#include "files/work_folder.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

class HeldRemoval : public ::testing::Test {
 protected:
  HeldRemoval() {
    std::string pattern = (fs::temp_directory_path() / "velko-removal-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(pattern.data()));
    parent_ = UniqueFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  ~HeldRemoval() override { fs::remove_all(root_); }

  // A folder made in the root and held, as a task holds what it made.
  UniqueFd made_folder(const std::string& name) {
    fs::create_directory(root_ / name);
    return UniqueFd(::openat(parent_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  void file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  fs::path root_;
  UniqueFd parent_;
};

TEST_F(HeldRemoval, LinksBelowAreRemovedAsLinksNeverFollowed) {
  file(root_ / "propio" / "nota.txt", "mía");
  const UniqueFd made = made_folder("hecha");
  file(root_ / "hecha" / "sub" / "a.txt", "a");
  fs::create_directory_symlink(root_ / "propio", root_ / "hecha" / "sub" / "carpeta");
  fs::create_symlink(root_ / "propio" / "nota.txt", root_ / "hecha" / "nota");
  fs::create_symlink(root_ / "no-existe", root_ / "hecha" / "rota");
  ASSERT_EQ(::mkfifo((root_ / "hecha" / "tubo").c_str(), 0600), 0);

  ASSERT_TRUE(remove_made_entry(parent_.get(), "hecha", made.get()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "hecha")));
  EXPECT_EQ(fs::file_size(root_ / "propio" / "nota.txt"), 4u);
}

TEST_F(HeldRemoval, ATreeDeeperThanTheDescriptorsAtHandGoesWhole) {
  const UniqueFd made = made_folder("hondo");
  constexpr int kDepth = 600;
  {
    UniqueFd at(::openat(made.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(::mkdirat(at.get(), "d", 0700), 0);
      const int file = ::openat(at.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(file, 0);
      ::close(file);
      at = UniqueFd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(at.valid());
    }
  }
  // Fewer descriptors than the tree has levels.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  few.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  const auto removed = remove_made_entry(parent_.get(), "hondo", made.get());
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(fs::exists(root_ / "hondo"));
}

TEST_F(HeldRemoval, WhatStandsUnderTheNameInsteadIsLeftAlone) {
  // A folder moved away and another put under its name: the made one is
  // emptied where it went, the other stays whole.
  const UniqueFd made = made_folder("hecha");
  file(root_ / "hecha" / "sub" / "a.txt", "a");
  fs::rename(root_ / "hecha", root_ / "movida");
  file(root_ / "hecha" / "ajeno.txt", "ajeno");
  const auto folder = remove_made_entry(parent_.get(), "hecha", made.get());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), ENOENT);
  EXPECT_TRUE(fs::is_empty(root_ / "movida"));
  EXPECT_TRUE(fs::exists(root_ / "hecha" / "ajeno.txt"));

  // A file made and held: removed while it is the one under its name.
  file(root_ / "salida.txt", "x");
  const UniqueFd output(::openat(parent_.get(), "salida.txt", O_RDONLY | O_CLOEXEC));
  fs::rename(root_ / "salida.txt", root_ / "salida.old");
  file(root_ / "salida.txt", "otro");
  EXPECT_FALSE(remove_made_entry(parent_.get(), "salida.txt", output.get()));
  EXPECT_TRUE(fs::exists(root_ / "salida.txt"));
  fs::remove(root_ / "salida.txt");
  fs::rename(root_ / "salida.old", root_ / "salida.txt");
  EXPECT_TRUE(remove_made_entry(parent_.get(), "salida.txt", output.get()));
  EXPECT_FALSE(fs::exists(root_ / "salida.txt"));
}

// A task's own work folder goes when the task is done, through the folder
// it was made in, held since: the other user, owning a folder of its path,
// swapped that folder for a link to a folder of the user's holding a folder
// of the same name, and that one stays whole.
TEST_F(HeldRemoval, AWorkFolderGoesFromWhereItWasMade) {
  ::chmod(root_.c_str(), 0755);
  const fs::path shared = root_ / "compartida";
  const fs::path drop = shared / "drop";
  const fs::path moved = shared / "drop.old";
  const fs::path users = root_ / "usuario";
  fs::create_directories(drop);
  fs::create_directories(users);
  ::chmod(shared.c_str(), 0777);
  ASSERT_EQ(::chown(drop.c_str(), testing::kOtherUid, testing::kOtherGid), 0);
  fs::path name;
  {
    auto work = WorkFolder::make(drop, "velko-tarea");
    ASSERT_TRUE(work) << work.error();
    name = work->path().filename();
    file(work->path() / "sub" / "parte.wav", "parte");
    file(users / name / "nota.txt", "mía");
    ASSERT_TRUE(testing::as_other_user(
        [&] { return ::rename(drop.c_str(), moved.c_str()) == 0 && ::symlink(users.c_str(), drop.c_str()) == 0; }));
  }
  EXPECT_TRUE(fs::exists(users / name / "nota.txt")) << "the user's folder stays";
  EXPECT_TRUE(fs::is_empty(moved)) << "the work folder went";
}

}  // namespace
}  // namespace velko
