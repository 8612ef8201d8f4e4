/*
 * Checks how a free name is chosen for an output, what is left on disk when writing it fails, and
 * how input and dropped paths are listed and described. The tests build a throwaway tree with
 * TempHome, call the function under test on it, and compare both the answer and the folder
 * afterwards. Drops go through t.app() and are read back from t.dropped(), so registrations add up
 * within a test. The swap test also changes owners and forks a child under another user id, which
 * needs root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "common/output_folders.hpp"
#include "files/dropped_paths.hpp"
#include "files/other_user.hpp"
#include "files/output_naming.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

TEST(OutputNaming, PicksTheFirstFreeName) {
  TempHome t;
  const fs::path dir = t.folder("out");
  t.file("out/informe.pdf");
  t.file("out/informe 2.pdf");
  t.folder("out/fotos");
  // Numbering starts at 2 and steps over names in use: informe.pdf and "informe 2.pdf" exist, so 3
  // is the first free one. A folder holds its name just as a file does, and an empty extension
  // adds no dot.
  EXPECT_EQ(unique_output_path(dir, "informe", "pdf"), dir / "informe 3.pdf");
  EXPECT_EQ(unique_output_path(dir, "fotos", ""), dir / "fotos 2");
  // The stem's own dot is kept: the extension is appended to "acta.final", not put in place of
  // ".final".
  EXPECT_EQ(unique_output_path(dir, "acta.final", "pdf"), dir / "acta.final.pdf");
  for (int n = 2; n <= 999; ++n) t.file(fmt::format("out/lleno {}.txt", n));
  t.file("out/lleno.txt");
  // With lleno.txt and the numbers 2 to 999 all in use, the process id takes the place of the
  // number.
  EXPECT_EQ(unique_output_path(dir, "lleno", "txt"), dir / fmt::format("lleno {}.txt", ::getpid()));

  // Creation is exclusive: a name taken since it was chosen is skipped, never replaced.
  auto created = create_output_file(dir, "informe", "pdf");
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->path(), dir / "informe 3.pdf");
  EXPECT_EQ(testing::read_all(dir / "informe.pdf"), "x");
}

TEST(OutputNaming, ANameHeldByAnEntryOfAnyKindIsTaken) {
  // Looked at without following links: a link that leads nowhere, or out of
  // reach, still holds its name, and so does a FIFO.
  TempHome t;
  const fs::path dir = t.folder("out");
  fs::create_symlink(t.root() / "no-existe", dir / "colgado.pdf");
  fs::create_symlink("/no-existe/ni-esto", dir / "doc (páginas)");
  // Here the plain name is a real file and the second one a dangling link, so the search has to
  // pass both kinds to reach "dos 3.pdf".
  fs::create_symlink(t.root() / "no-existe", dir / "dos 2.pdf");
  t.file("out/dos.pdf");
  ASSERT_EQ(::mkfifo((dir / "tubo.xlsx").c_str(), 0600), 0);
  const std::vector<std::tuple<std::string, std::string, fs::path>> cases{
      {"colgado", "pdf", dir / "colgado 2.pdf"},
      {"doc (páginas)", "", dir / "doc (páginas) 2"},
      {"dos", "pdf", dir / "dos 3.pdf"},
      {"tubo", "xlsx", dir / "tubo 2.xlsx"},
  };
  for (const auto& [stem, ext, expected] : cases) {
    EXPECT_EQ(unique_output_path(dir, stem, ext), expected) << stem;
  }
  // A file is made beside the dangling link, which stays as it was.
  auto written = write_output_file(dir, "colgado", "pdf", "nuevo");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir / "colgado 2.pdf");
  EXPECT_TRUE(fs::is_symlink(dir / "colgado.pdf"));
  // Creating through the link would have made its target, so the missing target shows that nothing
  // was written through it.
  EXPECT_FALSE(fs::exists(t.root() / "no-existe"));
}

TEST(OutputNaming, AFailedWriteLeavesNoFile) {
  TempHome t;
  const fs::path dir = t.folder("out");
  t.file("out/foto.jpg", "ya estaba");
  auto written = write_output_file(dir, "foto", "jpg", "nuevo");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, dir / "foto 2.jpg");
  EXPECT_EQ(testing::read_all(*written), "nuevo");

  // Part of the file written, then the writer fails: its error is the
  // answer and the half-written file goes away; nothing else is touched.
  auto failed = write_output_file(dir, "foto", "jpg", [](OutputFile& file) -> std::expected<void, std::string> {
    // The first write must really reach the file, or there would be no half-written file to clean
    // up; its own error is passed on if it fails.
    if (auto wrote = file.write_all("medio"); !wrote) return wrote;
    return std::unexpected(std::string("disco lleno"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "disco lleno");
  // foto.jpg and "foto 2.jpg" are in use by now, so the failed attempt was made as "foto 3.jpg".
  EXPECT_FALSE(fs::exists(dir / "foto 3.jpg"));
  EXPECT_EQ(testing::read_all(dir / "foto.jpg"), "ya estaba");
  // Counting the entries also catches a leftover under some other name, such as a temporary one:
  // just foto.jpg and "foto 2.jpg" may remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

  EXPECT_FALSE(write_output_file(t.root() / "falta", "x", "txt", "y").has_value());
}

// A write that fails removes the file it made, and only that: not what its
// path leads to once the other user, in a folder of theirs the user writes
// into, swapped that folder for a link to a folder of the user's holding a
// file of the same name, nor a file put under the made name since. The
// writer is where the task fails, so the swap comes right before it.
TEST(OutputNaming, AFailedWriteRemovesOnlyTheFileItMade) {
  TempHome t;
  // The other user has to pass through these three folders to reach the shared one, which takes
  // search permission on them whatever mode they were created with.
  for (const fs::path& folder : {t.root(), t.root() / "home", t.home()}) ::chmod(folder.c_str(), 0755);
  const fs::path shared = t.folder("home/ana/compartida");
  ::chmod(shared.c_str(), 0777);
  const fs::path pictures = t.folder("home/ana/Pictures");
  // The two ways the path of the made file comes to lead elsewhere: its folder is moved away and a
  // link put there, or the file is moved away and another one takes its name.
  enum class Swap { folder_for_link, name_for_other_file };
  const struct {
    const char* what;
    Swap swap;
    bool checked;  // made through a run's checked output folders
  } cases[] = {
      {"folder swapped for a link", Swap::folder_for_link, false},
      {"folder swapped for a link, checked folders", Swap::folder_for_link, true},
      {"name taken by another file", Swap::name_for_other_file, false},
      {"name taken by another file, checked folders", Swap::name_for_other_file, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.file("home/ana/Pictures/foto.jpg", "mía");
    // The rounds leave links and moved entries behind, so they work in separate folders, drop0 to
    // drop3.
    const std::string drop_name = fmt::format("drop{}", n++);
    const fs::path drop = t.folder("home/ana/compartida/" + drop_name);
    // Renaming an entry takes write permission on its folder, not ownership of the file. Owning
    // the folder is what lets the other user move away a file that root made in it.
    ASSERT_EQ(::chown(drop.c_str(), testing::kOtherUid, testing::kOtherGid), 0);
    // Where the original goes: the whole folder in the first kind of swap, the made file itself in
    // the second. It sits in the shared folder, which the other user may write to.
    const fs::path moved = shared / (drop_name + ".old");
    bool swapped = false;
    const OutputWriter swap_then_fail = [&](OutputFile& file) -> std::expected<void, std::string> {
      (void)file.write_all("medio");
      swapped = testing::as_other_user([&] {
        if (c.swap == Swap::folder_for_link) {
          // The rename comes first because symlink fails while the name is still in use.
          return ::rename(drop.c_str(), moved.c_str()) == 0 && ::symlink(pictures.c_str(), drop.c_str()) == 0;
        }
        // The replacement is created while the made file still exists, and the made file stays
        // linked under its new name, so the two cannot share an inode number.
        const int other = ::open((drop / "suya.jpg").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return other >= 0 && ::close(other) == 0 && ::rename((drop / "foto.jpg").c_str(), moved.c_str()) == 0 &&
               ::rename((drop / "suya.jpg").c_str(), (drop / "foto.jpg").c_str()) == 0;
      });
      return std::unexpected(std::string("disco lleno"));
    };
    // Declared outside the if so that it is still alive during the write below; the unchecked
    // rounds leave it empty.
    std::optional<ScopedOutputFolders> outputs;
    if (c.checked) {
      outputs.emplace([](const fs::path& folder, std::string_view) -> std::expected<UniqueFd, std::string> {
        // O_PATH gives a descriptor that refers to the folder without opening it for reading, and
        // O_DIRECTORY makes the open fail on anything that is not a folder.
        return UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      });
    }
    auto failed = write_output_file(drop, "foto", "jpg", swap_then_fail);
    // Checked before the rest: had the swap not happened, the checks below would say nothing about
    // it.
    ASSERT_TRUE(swapped) << "the other user swapped it";
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "disco lleno");
    // After the folder swap, drop/foto.jpg leads to this file, so a removal by path would have
    // deleted it.
    EXPECT_EQ(testing::read_all(pictures / "foto.jpg"), "mía") << "the user's file stays";
    if (c.swap == Swap::folder_for_link) {
      // The original folder now lies at the moved path. Finding it empty shows that the cleanup
      // reached the file in the folder where it was made.
      EXPECT_TRUE(fs::is_empty(moved)) << "the file made went";
    } else {
      EXPECT_TRUE(fs::exists(drop / "foto.jpg")) << "the other file under the name stays";
    }
  }
}

TEST(OutputNaming, StemsExtensionsAndParents) {
  const std::vector<std::tuple<fs::path, std::string, std::string, fs::path>> cases{
      // path, stem, lowercase extension, parent
      {"/", "archivo", "", "."},
      {"", "archivo", "", "."},
      {"datos.tar.gz", "datos.tar", "gz", ""},
      {".bashrc", ".bashrc", "", ""},
      {"/a/FOTO.JPG", "FOTO", "jpg", "/a"},
      {"/a/foto.", "foto", "", "/a"},
      {"/a/..", "archivo", "", "/a"},
      {"/a/carpeta", "carpeta", "", "/a"},
      {"/a/ÁRBOL.ÑU", "ÁRBOL", "ñu", "/a"},
  };
  // A path without a usable last name, such as "/", "" or "/a/..", gets the stem "archivo".
  // Lowercasing touches the extension alone, beyond ASCII too: "ÁRBOL.ÑU" gives "ÁRBOL" and "ñu".
  for (const auto& [path, stem, ext, parent] : cases) {
    EXPECT_EQ(file_stem_or_default(path), stem) << path;
    EXPECT_EQ(lowercase_extension(path), ext) << path;
    EXPECT_EQ(parent_or_current(path), parent) << path;
  }
}

TEST(OutputNaming, ExpandsFoldersInNameOrderAndCapsTheList) {
  TempHome t;
  for (auto name : {"b.png", "IMG.JPG", "B.jpg", "10.jpg", "2.jpg", "a b.jpg", "a.jpg", "nota.txt"}) {
    t.file(fs::path("A") / name);
  }
  // A folder whose name ends like an image is neither listed nor entered, so dentro.png is missing
  // from the expected list.
  t.folder("A/sub.png");
  t.file("A/sub.png/dentro.png");
  t.file("B/z.png");
  const std::vector<std::string_view> exts{"jpg", "png"};
  const std::vector<fs::path> inputs{t.root() / "A", "x.pdf", t.root() / "B"};
  std::vector<fs::path> expected;
  // The order is by bytes: "10" before "2", capitals before small letters, and "a b.jpg" before
  // "a.jpg" because a space sorts before a dot. IMG.JPG matches "jpg" whatever its case.
  for (auto name : {"10.jpg", "2.jpg", "B.jpg", "IMG.JPG", "a b.jpg", "a.jpg", "b.png"}) {
    expected.push_back(t.root() / "A" / name);
  }
  // A path that is not a folder stays in its place, whatever its extension and whether or not it
  // exists.
  expected.push_back("x.pdf");
  expected.push_back(t.root() / "B" / "z.png");
  EXPECT_EQ(expand_input_files(inputs, exts), expected);

  // Three digits make byte order the same as number order, so a cap of 200 leaves 000 to 199.
  for (int i = 0; i < 250; ++i) t.file(fmt::format("many/{:03}.png", i));
  const std::vector<fs::path> many{t.root() / "many"};
  const auto expanded = expand_input_files(many, exts);
  ASSERT_EQ(expanded.size(), 200u);
  EXPECT_EQ(expanded.front(), t.root() / "many" / "000.png");
  EXPECT_EQ(expanded.back(), t.root() / "many" / "199.png");

  std::vector<fs::path> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(fmt::format("/nada/{}.doc", i));
  // Files given one by one are not sorted either: by name, 10.doc would come before 2.doc.
  EXPECT_EQ(expand_input_files(twenty, exts), twenty);
}

TEST(DroppedPaths, DescribesAndRegistersExistingPaths) {
  TempHome t;
  const auto photo = t.file("datos/foto.JPG", "12345");
  const auto plain = t.file("datos/informe", "");
  const auto code = t.file("datos/archivo.TS", "ab");
  const auto folder = t.folder("datos/carpeta");
  // Five paths go in and four entries come out, as the missing one is skipped. The false turns the
  // deep summary off, hence the null folder in the records.
  const auto entries = register_dropped(
      t.app(), {(t.root() / "falta").string(), photo.string(), plain.string(), code.string(), folder.string() + "/"},
      false);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(
      to_compact(to_json_record(entries[0])),
      fmt::format(
          R"({{"path":"{}","name":"foto.JPG","is_dir":false,"ext":"jpg","category":"imagen","bytes":5,"folder":null}})",
          photo.string()));
  EXPECT_EQ(entries[1].category, "otro");
  EXPECT_EQ(entries[1].ext, "");
  EXPECT_EQ(entries[2].category, "codigo");
  EXPECT_EQ(
      to_compact(to_json_record(entries[3])),
      fmt::format(
          R"({{"path":"{}/","name":"carpeta","is_dir":true,"ext":"","category":"carpeta","bytes":0,"folder":null}})",
          folder.string()));
  // The folder came with a trailing slash, which its record keeps but the registered path does
  // not.
  EXPECT_EQ(t.dropped().paths, (std::set<fs::path>{photo, plain, code, folder}));
  register_dropped(t.app(), {photo.string()}, false);
  EXPECT_EQ(t.dropped().paths.size(), 4u);
}

TEST(DroppedPaths, DeepSummaryWalksDepthFirstAndSkipsDotEntries) {
  TempHome t;
  for (int i = 0; i < 50; ++i) t.file(fmt::format("p/.git/objects/{}", i));
  t.file("p/a.txt", "abc");
  t.file("p/sub/b.PDF", "1234567");
  const auto entries = register_dropped(t.app(), {(t.root() / "p").string()}, std::nullopt);  // deep by default
  ASSERT_EQ(entries.size(), 1u);
  // The 50 files under .git count nowhere. The bytes are 3 + 7 = 10, and the sample names are
  // relative to the dropped folder.
  EXPECT_EQ(
      to_compact(to_json_record(*entries[0].folder)),
      R"({"files":2,"folders":1,"bytes":10,"by_category":{"pdf":1,"texto":1},"sample":["a.txt","sub/b.PDF"],"truncated":false})");
  EXPECT_EQ(entries[0].bytes, 10u);
}

TEST(DroppedPaths, DeepSummaryStopsAtFiveThousandEntries) {
  TempHome t;
  for (int d = 0; d < 6; ++d) {
    for (int i = 0; i < 999; ++i) t.file(fmt::format("big/d{}/{}.png", d, i));
  }
  for (int i = 0; i < 20; ++i) t.file(fmt::format("big/.h{}", i));
  const FolderSummary summary = summarize_folder(t.root() / "big");
  EXPECT_TRUE(summary.truncated);
  // The tree has 5994 files, 6 folders and 20 dot files. Dot files are left out of the totals but
  // use up the limit, so 4980 entries are counted when the walk stops.
  EXPECT_EQ(summary.files + summary.folders + 20, 5000u);
  EXPECT_EQ(summary.sample.size(), 60u);
}

}  // namespace
}  // namespace velko
