/*
 * Exercises walks along a path that must stay beneath a root folder, and the reading and replacing
 * of files, on real files in a temporary folder. A walk yields an entry that names where the path
 * leads and which trailing names are missing; opening it or making its folders is a later step,
 * and the tests change the disk between the two. The link rules are checked with two walk engines,
 * which must agree.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/beneath.hpp"
#include "common/file_io.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    // `mkdtemp` writes the chosen name over the X's, so the text has to be a writable buffer. The
    // result is made canonical because the walks report real paths, which would not match if the
    // temporary folder were itself reached through a link.
    std::string pattern = (fs::temp_directory_path() / "velko-beneath-XXXXXX").string();
    root_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~TempFolder() {
    // The overload taking an error code does not throw on a file system error, which a destructor
    // must not let out.
    std::error_code error;
    fs::remove_all(root_, error);
  }
  const fs::path& path() const { return root_; }
  fs::path file(const fs::path& relative, const std::string& bytes = "x") {
    const auto p = root_ / relative;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  fs::path root_;
};

std::vector<std::string> names(const std::string& relative) { return path_names(relative); }

TEST(BeneathWalk, FollowsLinksOnlyWhileTheyStayBeneathTheRoot) {
  TempFolder t;
  const fs::path home = t.path() / "home";
  t.file("home/docs/a.txt");
  t.file("fuera/secreto.txt");
  fs::create_directory_symlink("docs", home / "rel");                   // relative, inside
  fs::create_directory_symlink(home / "docs", home / "abs");            // absolute, inside
  fs::create_directory_symlink("../fuera", home / "salida");            // relative, out
  fs::create_directory_symlink(t.path() / "fuera", home / "afuera");    // absolute, out
  // From `docs`, the first `..` is `home` and the second is above it, so the walk is out before it
  // reaches `fuera`.
  fs::create_symlink("docs/../../fuera/secreto.txt", home / "vuelta");  // climbs out through a folder
  fs::create_symlink("lazo", home / "lazo");
  auto root = BeneathRoot::open(home);
  ASSERT_TRUE(root.has_value());

  struct Case {
    std::string path;
    int error;  // 0: reached
    fs::path real = {};
    // The trailing names that do not exist yet. They are no error: `docs/nuevo/b.txt` reaches
    // `docs` and reports two names missing.
    std::vector<std::string> missing = {};
  };
  const std::vector<Case> cases{
      {"docs/a.txt", 0, home / "docs" / "a.txt"},
      {"rel/a.txt", 0, home / "docs" / "a.txt"},
      {"abs/a.txt", 0, home / "docs" / "a.txt"},
      {"docs/./a.txt", 0, home / "docs" / "a.txt"},
      {"", 0, home},
      {"docs/nuevo/b.txt", 0, home / "docs" / "nuevo" / "b.txt", {"nuevo", "b.txt"}},
      {"rel/nuevo", 0, home / "docs" / "nuevo", {"nuevo"}},
      {"salida/secreto.txt", EXDEV},
      {"afuera/secreto.txt", EXDEV},
      {"vuelta", EXDEV},
      {"docs/a.txt/x", ENOTDIR},
      {"lazo", ELOOP},
  };
  // Both engines run over the same rows, so a difference between them shows up as a failure.
  for (const auto engine : {WalkEngine::automatic, WalkEngine::components}) {
    for (const auto& c : cases) {
      auto entry = walk_beneath(**root, names(c.path), true, engine);
      if (c.error != 0) {
        ASSERT_FALSE(entry.has_value()) << c.path;
        EXPECT_EQ(entry.error(), c.error) << c.path;
        continue;
      }
      ASSERT_TRUE(entry.has_value()) << c.path << ": " << entry.error();
      EXPECT_EQ(entry->real, c.real) << c.path;
      EXPECT_EQ(entry->missing, c.missing) << c.path;
    }
  }
  // Not followed as the last name, a link is the entry itself.
  auto link = walk_beneath(**root, names("salida"), false, WalkEngine::components);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->name, "salida");
  // Past the limits nothing is walked.
  std::vector<std::string> deep(kMaxWalkComponents + 1, "a");
  EXPECT_EQ(walk_beneath(**root, deep, true).error(), ENAMETOOLONG);
}

TEST(BeneathWalk, FollowsOnlyTheLinksOfTheUserOrRootWhenToldTo) {
  TempFolder t;
  const fs::path home = t.path() / "home";
  t.file("home/secreto/clave.txt");
  fs::create_directory_symlink("secreto", home / "propio");
  fs::create_directory_symlink("secreto", home / "ajeno");
  // Made by another user (nobody): the link's own owner counts.
  ASSERT_EQ(::lchown((home / "ajeno").c_str(), 65534, 65534), 0);
  auto root = BeneathRoot::open(home);
  ASSERT_TRUE(root.has_value());
  for (const auto engine : {WalkEngine::automatic, WalkEngine::components}) {
    EXPECT_TRUE(walk_beneath(**root, names("propio/clave.txt"), true, engine, LinkOwners::user_or_root));
    EXPECT_EQ(walk_beneath(**root, names("ajeno/clave.txt"), true, engine, LinkOwners::user_or_root).error(),
              kOtherUsersLinkError);
    // The link is the last name here, and following it is refused just as in the middle of a path.
    EXPECT_EQ(walk_beneath(**root, names("ajeno"), true, engine, LinkOwners::user_or_root).error(),
              kOtherUsersLinkError);
    // Not followed, the link itself is reached; anyone's links are followed by default.
    auto itself = walk_beneath(**root, names("ajeno"), false, engine, LinkOwners::user_or_root);
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->name, "ajeno");
    EXPECT_TRUE(walk_beneath(**root, names("ajeno/clave.txt"), true, engine));
  }
}

TEST(BeneathWalk, ANameSwappedForALinkAfterTheWalkIsNotFollowed) {
  TempFolder t;
  t.file("home/docs/a.txt", "propio");
  t.file("fuera/a.txt", "ajeno");
  auto root = BeneathRoot::open(t.path() / "home");
  ASSERT_TRUE(root.has_value());
  auto entry = walk_beneath(**root, names("docs/a.txt"), true);
  ASSERT_TRUE(entry.has_value());
  fs::remove(t.path() / "home" / "docs" / "a.txt");
  fs::create_symlink(t.path() / "fuera" / "a.txt", t.path() / "home" / "docs" / "a.txt");
  // The swapped name is a link by now, and opening the entry must fail on it instead of reaching
  // the file outside.
  EXPECT_EQ(open_entry(*entry, O_RDONLY).error(), ELOOP);

  // A folder swapped for a link after the walk holds what the walk saw.
  auto folder = walk_beneath(**root, names("docs/b.txt"), true);
  ASSERT_TRUE(folder.has_value());
  fs::rename(t.path() / "home" / "docs", t.path() / "home" / "viejo");
  fs::create_directory_symlink(t.path() / "fuera", t.path() / "home" / "docs");
  // The entry keeps hold of the folder itself and not of its path, so the new file lands in the
  // renamed `viejo` and not behind the link now called `docs`.
  auto created = open_entry(*folder, O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(fs::exists(t.path() / "home" / "viejo" / "b.txt"));
  EXPECT_FALSE(fs::exists(t.path() / "fuera" / "b.txt"));
}

TEST(BeneathWalk, MakesMissingFoldersOneAtATime) {
  TempFolder t;
  t.file("home/a.txt");
  auto root = BeneathRoot::open(t.path() / "home");
  ASSERT_TRUE(root.has_value());
  auto entry = walk_beneath(**root, names("x/y/z.txt"), true);
  ASSERT_TRUE(entry.has_value());
  // Makes `x` and `y` and leaves the last name, `z.txt`, for the caller to create.
  auto folder = make_missing_folders(*entry, true);
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(fs::is_directory(t.path() / "home" / "x" / "y"));
  EXPECT_FALSE(fs::exists(t.path() / "home" / "x" / "y" / "z.txt"));
  auto file_in_way = walk_beneath(**root, names("a.txt/b"), true);
  EXPECT_EQ(file_in_way.error(), ENOTDIR);
  // The root directory is where a file system is mounted; `home`, below, is an ordinary folder
  // inside one.
  UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(is_mount_root(top.get()));
  UniqueFd inner(::open((t.path() / "home").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(is_mount_root(inner.get()));
}

TEST(FileReads, OnlyRegularFilesAndAtMostTheirSize) {
  TempFolder t;
  const fs::path fifo = t.path() / "x.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = t.path() / "z.png";
  // Endless when read, and reached through a link with a picture's name, so the kind of file must
  // be judged on the target.
  fs::create_symlink("/dev/zero", zero);
  EXPECT_EQ(read_file_bytes(fifo).error(), kNotRegularFileText);
  EXPECT_EQ(read_file_bytes(zero).error(), kNotRegularFileText);
  EXPECT_EQ(read_whole_file(t.path(), 10).error(), kNotRegularFileText);
  const auto small = t.file("a.txt", "12345");
  // The limit is inclusive: five bytes pass a limit of 5 and are refused at 4. `read_file_bytes`
  // treats its number differently and cuts the result, here to three bytes.
  EXPECT_EQ(read_whole_file(small, 5).value(), "12345");
  EXPECT_EQ(read_whole_file(small, 4).error(), file_too_large_text(4));
  EXPECT_EQ(read_file_bytes(small, 3).value(), "123");
}

TEST(FileWrites, TemporaryFilesOfTheirOwnAndStaleOnesRemoved) {
  TempFolder t;
  const fs::path target = t.path() / "ajustes.json";
  ASSERT_TRUE(replace_file_atomically(target, "{}"));
  ::chmod(target.c_str(), 0640);
  // Two writers at once never share a temporary file: every write succeeds
  // and the file holds one of the texts whole.
  const std::string a(100000, 'a');
  const std::string b(100000, 'b');
  // Atomic because both threads add to it.
  std::atomic<int> failures = 0;
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) failures += replace_file_atomically(target, b) ? 0 : 1;
  });
  for (int i = 0; i < 50; ++i) failures += replace_file_atomically(target, a) ? 0 : 1;
  // Joined before the checks, so the file is no longer changing and the count is final.
  other.join();
  EXPECT_EQ(failures, 0);
  const std::string held = read_file_bytes(target).value();
  EXPECT_TRUE(held == a || held == b);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // the replaced file keeps its mode

  // Leftovers of a killed writer go; the file a writer holds locked stays.
  t.file("ajustes.json.12345.tmp");
  t.file("ajustes.json.AbC123.tmp");
  const auto busy = t.file("ajustes.json.busy00.tmp");
  // The lock belongs to this open file and ends when it is closed, so `held_open` has to live past
  // the removal below.
  UniqueFd held_open(::open(busy.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held_open.get(), LOCK_EX), 0);
  // Belongs to another target's name, so it must survive too.
  t.file("otro.json.1.tmp");
  remove_stale_temporaries(target);
  EXPECT_FALSE(fs::exists(t.path() / "ajustes.json.12345.tmp"));
  EXPECT_FALSE(fs::exists(t.path() / "ajustes.json.AbC123.tmp"));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(t.path() / "otro.json.1.tmp"));
  EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace velko
