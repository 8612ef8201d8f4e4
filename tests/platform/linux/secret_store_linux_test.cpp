/*
 * Checks the stores that keep a session token: the owner-only file, the Linux store when no
 * session bus is there, and the in-memory one. A token goes in with save(), comes back with
 * load(), and is forgotten by saving nullopt; load() then succeeds with an empty value. The file
 * tests first put something unsuitable at the path, then check what load() answers and what the
 * next save() leaves there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "framework/test_support.hpp"
#include "platform/linux/secret_store_linux.hpp"
#include "platform/sim/secret_store_sim.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  // lstat() describes a link itself and not its target; the mask drops the file type and keeps the
  // permission bits, so results compare with values like 0600.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void write_plain(const fs::path& path, const std::string& text, unsigned mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  // chmod() sets the mode exactly, whatever the umask took away when the file was created.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

struct FileStoreTest : ::testing::Test {
  testing_support::TemporaryHome home{"velko-secret"};
  // Built from home.root, so home has to stay declared before it: members are initialized in the
  // order of their declaration.
  fs::path file = home.root / "data" / "com.tarvin.app" / "sesion";
};

TEST_F(FileStoreTest, RoundTripIsOwnerOnlyAndForgetRemovesTheFile) {
  auto store = make_owner_only_file_store(file);
  ASSERT_EQ(store->load().value(), std::nullopt);
  ::umask(0);  // the file is 0600 whatever the umask lets through
  ASSERT_TRUE(store->save(std::string("tok-1")));
  ::umask(022);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(store->load().value(), "tok-1");
  ASSERT_TRUE(store->save(std::string("tok-2")));
  EXPECT_EQ(store->load().value(), "tok-2");
  // The ".tmp" file beside the token would hold a token too, so none may be left after saving.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  ASSERT_TRUE(store->save(std::nullopt));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(store->load().value(), std::nullopt);
  EXPECT_TRUE(store->save(std::nullopt));  // forgetting twice is fine
}

TEST_F(FileStoreTest, ReadableByOthersIsTightenedBeforeReading) {
  write_plain(file, "tok-abierto", 0644);
  auto store = make_owner_only_file_store(file);
  EXPECT_EQ(store->load().value(), "tok-abierto");
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(FileStoreTest, ALinkCountsAsSignedOutAndIsReplacedAtTheNextSave) {
  const fs::path elsewhere = home.root / "otro-archivo";
  // The target is the user's own and has mode 0600, so the link is the one reason left for load()
  // to answer nothing.
  write_plain(elsewhere, "tok-ajeno", 0600);
  fs::create_directories(file.parent_path());
  fs::create_symlink(elsewhere, file);
  auto store = make_owner_only_file_store(file);
  EXPECT_EQ(store->load().value(), std::nullopt);
  ASSERT_TRUE(store->save(std::string("tok-nuevo")));
  // The save has to replace the link itself. Writing through it would overwrite the other file,
  // whose text is compared below.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(store->load().value(), "tok-nuevo");
  std::ifstream untouched(elsewhere);
  std::string text((std::istreambuf_iterator<char>(untouched)), {});
  EXPECT_EQ(text, "tok-ajeno");
}

TEST_F(FileStoreTest, AFileOfAnotherUserCountsAsSignedOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  write_plain(file, "tok-de-otro", 0600);
  // The mode stays 0600 and root could read the file anyway, so only the owner tells load() to
  // ignore it.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  auto store = make_owner_only_file_store(file);
  EXPECT_EQ(store->load().value(), std::nullopt);
  ASSERT_TRUE(store->save(std::string("tok-mio")));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(store->load().value(), "tok-mio");
}

TEST_F(FileStoreTest, WithoutASessionBusTheFileHoldsTheToken) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because changing the environment may invalidate the pointer that getenv() returned.
  // The value is put back at the end, since the environment is shared by the whole process.
  const std::string kept = saved ? saved : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_FALSE(secret_service_reachable());
  auto store = make_linux_secret_store({"com.tarvin.app.Sesion", "relay", "http://127.0.0.1:9", "Velko", file});
  ASSERT_TRUE(store->save(std::string("tok-archivo")));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(store->load().value(), "tok-archivo");
  ASSERT_TRUE(store->save(std::nullopt));
  EXPECT_FALSE(fs::exists(file));
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

TEST(MemorySecretStore, KeepsForgetsAndFailsOnRequest) {
  MemorySecretStore store;
  EXPECT_EQ(store.load().value(), std::nullopt);
  ASSERT_TRUE(store.save(std::string("t")));
  EXPECT_EQ(store.load().value(), "t");
  ASSERT_TRUE(store.save(std::nullopt));
  EXPECT_EQ(store.load().value(), std::nullopt);
  store.fail_with("cerrado");
  // The failure stays in force after one call: save() answers it as well.
  EXPECT_EQ(store.load().error(), "cerrado");
  EXPECT_EQ(store.save(std::string("x")).error(), "cerrado");
}

}  // namespace
}  // namespace velko
