// Links in folders that other users share with this one: a link that
// belongs to another user (neither this user nor root) is never followed by
// a file task, a copy or a move, as the kernel's protected_symlinks does in
// shared sticky folders; the user's own links are followed, and an archive
// reached through one is extracted beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/zip/zip_fixture.hpp"
#include "common/zip/zip_reader.hpp"
#include "files/file_task.hpp"
#include "files/folder_commands.hpp"
#include "files/task_fixtures.hpp"
#include "files/temp_home.hpp"
#include "files/unzip_task.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// An unprivileged user of the machine (nobody), the owner of the links
// planted below.
constexpr uid_t kOtherUser = 65534;

// A link made by another user: its own owner, not its target's.
fs::path foreign_link(const fs::path& target, const fs::path& link) {
  // The target does not have to exist, and a relative one would be resolved from the link's
  // folder.
  fs::create_symlink(target, link);
  // lchown changes the owner of the link itself, where chown would follow it and give away the
  // target. Handing a file to another user takes root's rights.
  EXPECT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0) << link;
  return link;
}

// Each test starts with a private folder whose contents must not leak and a folder open to
// everyone, in which the links are planted. Paths are given relative to the home, as a user gives
// them.
class ForeignLinks : public ::testing::Test {
 protected:
  ForeignLinks() {
    t.file("home/ana/secreto/clave.txt", "CLAVE PRIVADA");
    t.file("home/ana/secreto/otra.txt", "OTRA");
    ::chmod((t.home() / "secreto").c_str(), 0700);
    // The mode of a new folder is cut by the umask, so it is opened to everyone with a separate
    // chmod.
    shared = t.folder("home/ana/compartida");
    ::chmod(shared.c_str(), 0777);
  }

  std::string in_home(const fs::path& relative) const { return (t.home() / relative).string(); }

  // Goes in by the same entry as a request from the user, with paths as text and no options.
  std::expected<std::vector<std::string>, std::string> run(const std::string& task,
                                                           const std::vector<std::string>& paths) {
    return invoke_file_task(t.app(), task, paths, std::nullopt);
  }

  TempHome t;
  fs::path shared;
};

// Maps each entry's name to its data, so that a whole archive can be compared at once whatever the
// order of its entries.
std::map<std::string, std::string> archive_contents(const fs::path& path) {
  std::map<std::string, std::string> out;
  auto archive = ZipArchive::open(path);
  EXPECT_TRUE(archive) << path;
  // An ASSERT cannot be used in a function that returns a value, so a failed opening is recorded
  // above and left here by hand.
  if (!archive) return out;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    // An entry that cannot be read gets a text of its own, which then shows up as a difference in
    // the comparison.
    out[archive->entries()[i].name] = archive->read_entry(i).value_or("(ilegible)");
  }
  return out;
}

TEST_F(ForeignLinks, ZipLeavesOutTheLinksOfAnotherUserAndNamesThem) {
  t.file("home/ana/compartida/proyecto/a.txt", "a");
  const fs::path project = shared / "proyecto";
  foreign_link(t.home() / "secreto" / "clave.txt", project / "b.txt");
  foreign_link(t.home() / "secreto", project / "dir");
  // A link of the user's own (the tests run as root, whose links count as
  // the user's own too) is followed as always.
  fs::create_symlink(t.home() / "secreto" / "otra.txt", project / "propio.txt");

  // The archive is made, yet the answer is an error: that is how the user learns that it is not
  // complete.
  const auto answer = run("zip", {"compartida/proyecto"});
  ASSERT_FALSE(answer) << "the answer names what was left out";
  const fs::path archive = shared / "proyecto.zip";
  EXPECT_EQ(answer.error(), fmt::format("Armé {}, pero dejé afuera {} y {}: son enlaces de otro usuario",
                                        archive.string(), (project / "b.txt").string(), (project / "dir").string()));
  // The link to the folder adds neither an entry nor anything below it. The user's own link is
  // stored as a file with its target's contents.
  EXPECT_EQ(archive_contents(archive),
            (std::map<std::string, std::string>{
                {"proyecto/", ""}, {"proyecto/a.txt", "a"}, {"proyecto/propio.txt", "OTRA"}}));

  // One link alone is named as one.
  fs::remove(project / "dir");
  // The first archive is still there, so this one is numbered. Removing "dir" took away only the
  // link, not the folder it points to.
  EXPECT_EQ(run("zip", {"compartida/proyecto"}).error(),
            fmt::format("Armé {}, pero dejé afuera {}: es un enlace de otro usuario",
                        (shared / "proyecto 2.zip").string(), (project / "b.txt").string()));
}

TEST_F(ForeignLinks, AFolderOfImagesLeavesOutTheLinksOfAnotherUser) {
  const fs::path photos = t.folder("home/ana/compartida/fotos");
  testing::write_png(photos / "a.png", testing::gradient(4, 3));
  // A picture that is valid in itself, so it can be left out only because of who owns the link to
  // it.
  testing::write_png(t.home() / "secreto" / "foto.png", testing::gradient(8, 8));
  foreign_link(t.home() / "secreto" / "foto.png", photos / "b.png");
  const auto answer = run("img_pdf", {"compartida/fotos"});
  ASSERT_FALSE(answer);
  // The document is named after the first picture used and lies in the same folder.
  EXPECT_EQ(answer.error(), fmt::format("Armé {}, pero dejé afuera {}: es un enlace de otro usuario",
                                        (photos / "a.pdf").string(), (photos / "b.png").string()));
  EXPECT_TRUE(fs::is_regular_file(photos / "a.pdf"));
}

TEST_F(ForeignLinks, AnInputThroughALinkOfAnotherUserIsRefused) {
  // The targets have proper contents, so that the refusals below come from the links and not from
  // bad input.
  t.file("home/ana/secreto/datos.csv", "clave,1\n");
  t.file("home/ana/secreto/arch.zip", testing::build_zip({{.name = "clave.txt", .data = "CLAVE"}}));
  foreign_link(t.home() / "secreto" / "datos.csv", shared / "datos.csv");
  foreign_link(t.home() / "secreto" / "arch.zip", shared / "arch.zip");
  foreign_link(t.home() / "secreto", shared / "dir");
  // The message tells two cases apart: the path itself is the link ("es un enlace"), or a folder
  // on the way to it is one ("pasa por").
  const struct {
    const char* task;
    const char* path;
    std::string error;
  } cases[] = {
      {"csv_xlsx", "compartida/datos.csv",
       fmt::format("No uso {}: es un enlace de otro usuario", in_home("compartida/datos.csv"))},
      {"unzip", "compartida/arch.zip",
       fmt::format("No uso {}: es un enlace de otro usuario", in_home("compartida/arch.zip"))},
      {"zip", "compartida/dir/clave.txt",
       fmt::format("No uso {}: pasa por un enlace de otro usuario", in_home("compartida/dir/clave.txt"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    const auto answer = run(c.task, {c.path});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // Only the three planted links may be left in the folder. A directory is read in no fixed order,
  // so the names are sorted first.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"arch.zip", "datos.csv", "dir"})) << "nothing was made";
}

TEST_F(ForeignLinks, CopyAndMoveNeverFollowALinkOfAnotherUser) {
  foreign_link(t.home() / "secreto" / "clave.txt", shared / "b.txt");
  foreign_link(t.home() / "secreto", shared / "dir");
  fs::create_symlink(t.home() / "secreto" / "otra.txt", shared / "propio.txt");
  t.file("home/ana/Documents/nota.txt", "nota");
  // The copies and moves run while this table is being filled, one after another and all before
  // the first check, so the checks after the loop see the effects of all five.
  const struct {
    const char* what;
    std::expected<std::string, std::string> answer;
    std::string error;
  } cases[] = {
      {"copy of the link", copy_file(t.app(), "compartida/b.txt", "compartida/copia.txt"),
       fmt::format("No uso {}: es un enlace de otro usuario", in_home("compartida/b.txt"))},
      {"copy through the link", copy_file(t.app(), "compartida/dir/clave.txt", "compartida/copia.txt"),
       fmt::format("No uso {}: pasa por un enlace de otro usuario", in_home("compartida/dir/clave.txt"))},
      {"copy into the link", copy_file(t.app(), "Documentos/nota.txt", "compartida/dir"),
       fmt::format("No uso {}: es un enlace de otro usuario", in_home("compartida/dir"))},
      {"move through the link", move_path(t.app(), "compartida/dir/clave.txt", "compartida/clave.txt"),
       fmt::format("No uso {}: pasa por un enlace de otro usuario", in_home("compartida/dir/clave.txt"))},
      {"move into the link", move_path(t.app(), "Documentos/nota.txt", "compartida/dir/nota.txt"),
       fmt::format("No uso {}: pasa por un enlace de otro usuario", in_home("compartida/dir/nota.txt"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The streamed value is read only when the check fails, and then the answer does hold one.
    ASSERT_FALSE(c.answer) << *c.answer;
    EXPECT_EQ(c.answer.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(shared / "copia.txt"));
  EXPECT_FALSE(fs::exists(shared / "clave.txt"));
  // A move through the link would have taken this file out of the private folder.
  EXPECT_EQ(testing::read_all(t.home() / "secreto" / "clave.txt"), "CLAVE PRIVADA");
  // The two refused destinations must leave the note where it was and put nothing in the private
  // folder.
  EXPECT_TRUE(fs::exists(t.home() / "Documents" / "nota.txt"));
  EXPECT_FALSE(fs::exists(t.home() / "secreto" / "nota.txt"));

  // The user's own link is followed as always.
  const std::string copy = in_home("compartida/copia.txt");
  // A failure becomes an empty text here and shows as a plain mismatch instead of an exception.
  EXPECT_EQ(copy_file(t.app(), "compartida/propio.txt", "compartida/copia.txt").value_or(""), copy);
  EXPECT_EQ(testing::read_all(copy), "OTRA");
}

TEST(ArchiveLinks, AnArchiveReachedThroughTheUsersOwnLinkIsExtractedBesideTheLink) {
  TempHome t;
  t.file("home/ana/datos/arch.zip", testing::build_zip({{.name = "dentro.txt", .data = "hola"}}));
  const fs::path downloads = t.folder("home/ana/Downloads");
  // The relative target is resolved from Downloads, where the link lies, and so leads to
  // home/ana/datos.
  fs::create_symlink("../datos/arch.zip", downloads / "enlace.zip");
  const auto answer = invoke_file_task(t.app(), "unzip", {"Descargas/enlace.zip"}, std::nullopt);
  // The archive's own name and folder play no part in the result: nothing is named "arch" or
  // extracted into datos.
  ASSERT_TRUE(answer) << answer.error();
  // Named after the link, the user's name for it, beside the link.
  EXPECT_EQ(*answer, std::vector<std::string>{(downloads / "enlace").string()});
  EXPECT_EQ(testing::read_all(downloads / "enlace" / "dentro.txt"), "hola");

  // Called outside a file task's guard, the same.
  auto direct = task_unzip(downloads / "enlace.zip");
  ASSERT_TRUE(direct) << direct.error();
  // The folder made by the first call still stands, so the second gets " 2".
  EXPECT_EQ(*direct, downloads / "enlace 2");
}

// Owning the link is not enough: its target must also be a regular file and lie within the user's
// home.
TEST(ArchiveLinks, ALinkToAFifoOrOutOfReachIsStillRefused) {
  TempHome t;
  const fs::path downloads = t.folder("home/ana/Downloads");
  const fs::path data = t.folder("home/ana/datos");
  ASSERT_EQ(::mkfifo((data / "tubo.zip").c_str(), 0600), 0);
  fs::create_symlink("../datos/tubo.zip", downloads / "tubo.zip");
  // This archive is sound but lies beside the home folder, not in it, so its place alone is the
  // reason to refuse it.
  t.file("fuera/ajeno.zip", testing::build_zip({{.name = "x.txt", .data = "x"}}));
  fs::create_symlink(t.root() / "fuera" / "ajeno.zip", downloads / "fuera.zip");
  // The first message gives the full path of the link, the second the path as the user wrote it.
  const struct {
    const char* path;
    std::string error;
  } cases[] = {
      {"Descargas/tubo.zip",
       fmt::format("No pude abrir {}: no es un archivo común", (downloads / "tubo.zip").string())},
      {"Descargas/fuera.zip", "No tengo permiso para usar Descargas/fuera.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Run on a thread of its own, because opening a FIFO to read can wait forever; this way the
    // test notices instead of hanging with it.
    auto answer =
        std::async(std::launch::async, [&] { return invoke_file_task(t.app(), "unzip", {c.path}, std::nullopt); });
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!answered) {
      // A writer that closes at once ends the reader's wait.
      const int writer = ::open((data / "tubo.zip").c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    // The checks come after the writer above: the future from std::async waits for its thread when
    // destroyed, so leaving earlier would hang on a task that is still waiting.
    ASSERT_TRUE(answered) << "the task waited for a writer";
    const auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // No folder may be left behind, whether named after a link or after its target.
  EXPECT_FALSE(fs::exists(downloads / "tubo"));
  EXPECT_FALSE(fs::exists(downloads / "ajeno"));
  EXPECT_FALSE(fs::exists(downloads / "fuera"));
}

}  // namespace
}  // namespace velko
