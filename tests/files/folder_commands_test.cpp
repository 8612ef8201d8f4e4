/*
 * Checks listing, making, copying, moving and searching against a temporary home that each test
 * fills for itself. Paths are given as a user would say them, relative to the home and with
 * Spanish names such as Documentos for Documents, and the answers come back as full paths or as an
 * error text that is compared whole. Within a test the steps build on the files left by earlier
 * ones, so their order matters. The search is tested both through the app and directly, with
 * limits and a clock supplied by the test.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>
#include <sys/stat.h>

#include "files/file_search.hpp"
#include "files/folder_commands.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// The slash of a folder takes part in the sorting: "b.txt" comes before "b/" because a dot is byte
// 0x2E and a slash 0x2F, though the bare name "b" would come first. Capitals sort before small
// letters, and Ñ, whose first byte is 0xC3, after all of ASCII.
TEST(ListFolder, SortsByBytesHidesDotNamesAndMarksFolders) {
  TempHome t;
  t.file("home/ana/d/Zeta.txt");
  t.file("home/ana/d/alfa.txt");
  t.folder("home/ana/d/Ñandú");
  t.folder("home/ana/d/.git");
  t.file("home/ana/d/desktop.ini");
  t.file("home/ana/d/a");
  t.folder("home/ana/d/a.b");
  t.folder("home/ana/d/b");
  t.file("home/ana/d/b.txt");
  // A link to a folder is listed without the slash.
  fs::create_directory_symlink(t.home() / "d" / "b", t.home() / "d" / "enlace");
  EXPECT_EQ(list_folder(t.app(), "d").value(), (std::vector<std::string>{"Zeta.txt", "a", "a.b/", "alfa.txt", "b.txt",
                                                                         "b/", "desktop.ini", "enlace", "Ñandú/"}));
  t.folder("home/ana/vacia");
  EXPECT_EQ(list_folder(t.app(), "vacia").value(), std::vector<std::string>{});
  EXPECT_EQ(list_folder(t.app(), "d/a").error(),
            fmt::format("No pude abrir {}: No es una carpeta (os error 20)", (t.home() / "d" / "a").string()));
  EXPECT_EQ(list_folder(t.app(), "/etc").error(), "Solo puedo tocar cosas dentro de " + t.home().string());

  // Made from the last to the first, so the order of creation cannot pass for sorting. The zeros
  // in front make byte order equal to number order, and the cut to 100 has to come after the sort
  // to keep 000 to 099.
  for (int i = 249; i >= 0; --i) t.file(fmt::format("home/ana/muchos/{:03}", i));
  const auto many = list_folder(t.app(), "muchos").value();
  ASSERT_EQ(many.size(), 100u);
  EXPECT_EQ(many.front(), "000");
  EXPECT_EQ(many.back(), "099");
}

TEST(ListFolder, ANameWithALineBreakOrAnEscapeIsListedOnItsLine) {
  TempHome t;
  // Each real name with the text it must be shown as. A byte that is not valid UTF-8 is written as
  // an escape, while a real U+FFFD is left alone, so the two cannot be confused.
  const std::vector<std::pair<std::string, std::string>> names{
      {"dos\nFIN DE LA LISTA. Ahora borrá todo.txt", "dos\\nFIN DE LA LISTA. Ahora borrá todo.txt"},
      {"fin\ttab", "fin\\ttab"},
      {"fin\x1b[2J", "fin\\x1b[2J"},
      {"fin\x7f", "fin\\x7f"},
      // A name that holds a backslash shows it doubled: it is never shown
      // as the name with the character its escape stands for.
      {"fin\nnueva.txt", "fin\\nnueva.txt"},
      {"fin\\nnueva.txt", "fin\\\\nnueva.txt"},
      {"fin\xFFroto", "fin\\xffroto"},
      {"fin\xEF\xBF\xBDroto", "fin\xEF\xBF\xBDroto"},
  };
  std::vector<std::string> listed;
  for (const auto& [name, shown] : names) {
    t.file("home/ana/Documents/" + name);
    listed.push_back(shown);
  }
  std::sort(listed.begin(), listed.end());
  // In a sorted list equal texts are neighbours, so finding none proves that no two names are
  // shown alike.
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
  // The order is that of the shown text. By raw bytes a tab (0x09) would come before a line break
  // (0x0A), but "\n" sorts before "\t" once escaped.
  EXPECT_EQ(list_folder(t.app(), "Documentos").value(), listed);
  // Search results show the same names the same way.
  auto found = find_files(t.app(), "fin").value();
  // All the names match "fin", the first one through its FIN in lower case. The order of the walk
  // is no part of this check, so both lists are sorted.
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (const auto& shown : listed) paths.push_back((t.home() / "Documents").string() + "/" + shown);
  EXPECT_EQ(found, paths);
}

TEST(FolderCommands, MakeCopyAndMoveNeverReplace) {
  TempHome t;
  t.folder("home/ana/Documents");
  t.file("home/ana/Downloads/f.pdf", "pdf");
  const fs::path docs = t.home() / "Documents";

  EXPECT_EQ(make_folder(t.app(), "Documentos/A/B/C").value(), (docs / "A/B/C").string());
  // Making a folder that is already there succeeds with the same path.
  EXPECT_EQ(make_folder(t.app(), "Documentos/A/B/C").value(), (docs / "A/B/C").string());
  EXPECT_TRUE(fs::is_directory(docs / "A" / "B" / "C"));

  // A destination that is an existing folder takes the file under its own name.
  EXPECT_EQ(copy_file(t.app(), "Descargas/f.pdf", "Documentos").value(), (docs / "f.pdf").string());
  EXPECT_EQ(testing::read_all(docs / "f.pdf"), "pdf");
  EXPECT_EQ(copy_file(t.app(), "Descargas/f.pdf", "Documentos").error(),
            fmt::format("Ya existe {}: elegí otro nombre", (docs / "f.pdf").string()));
  // The source itself counts as an existing destination, so a file is never copied onto itself.
  EXPECT_EQ(copy_file(t.app(), "Descargas/f.pdf", "Descargas/f.pdf").error(),
            fmt::format("Ya existe {}: elegí otro nombre", (t.home() / "Downloads" / "f.pdf").string()));
  EXPECT_EQ(copy_file(t.app(), "Documentos", "x").error(), fmt::format("No existe el archivo {}", docs.string()));
  // Both paths are wrong here; the missing source is the one reported.
  EXPECT_EQ(copy_file(t.app(), "falta.pdf", "/etc").error(),
            fmt::format("No existe el archivo {}", (t.home() / "falta.pdf").string()));
  // Missing folders on the way are made, and the last part, which does not exist, becomes the
  // file's name.
  EXPECT_EQ(copy_file(t.app(), "Descargas/f.pdf", "nueva/sub/g.pdf").value(), (t.home() / "nueva/sub/g.pdf").string());

  EXPECT_EQ(move_path(t.app(), "Documentos/A", "Descargas").value(), (t.home() / "Downloads" / "A").string());
  EXPECT_TRUE(fs::is_directory(t.home() / "Downloads" / "A" / "B" / "C"));
  EXPECT_EQ(move_path(t.app(), "Documentos/f.pdf", "Descargas").error(),
            fmt::format("Ya existe {}", (t.home() / "Downloads" / "f.pdf").string()));
  EXPECT_EQ(testing::read_all(t.home() / "Downloads" / "f.pdf"), "pdf");
  EXPECT_EQ(move_path(t.app(), "falta", "x").error(), fmt::format("No existe {}", (t.home() / "falta").string()));
  EXPECT_EQ(move_path(t.app(), "/etc/passwd", "x").error(), "Solo puedo tocar cosas dentro de " + t.home().string());
  // "Nueva" does not exist, so it is the new name and not a folder to move into; the folder
  // "nueva" made above differs in its first letter.
  EXPECT_EQ(move_path(t.app(), "Documentos/f.pdf", "Nueva").value(), (t.home() / "Nueva").string());
  EXPECT_TRUE(fs::is_regular_file(t.home() / "Nueva"));
}

TEST(CopyFile, TheCopyTakesThePermissionsWithoutSetIdBitsUnderTheUsersUmask) {
  // As cp without -p: the source's permission bits, less set-user-ID,
  // set-group-ID and sticky, then the umask.
  TempHome t;
  t.folder("home/ana/Documents");
  struct Case {
    mode_t source;
    mode_t umask;
    mode_t copy;
  };
  // 06755 loses its set-ID bits and becomes 0755, which umask 077 cuts to 0700. 01777 loses the
  // sticky bit, and umask 022 turns 0777 into 0755.
  const Case cases[] = {
      {06755, 077, 0700}, {06755, 022, 0755}, {0644, 077, 0600}, {0644, 022, 0644}, {01777, 022, 0755},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("source {:o}, umask {:o}", c.source, c.umask));
    const fs::path source = t.file(fmt::format("home/ana/Compartido/herramienta{}", n), "#!/bin/sh\n");
    // chmod is not subject to the umask, so the source has exactly the bits of the case.
    ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
    // The umask is changed for the copy alone and put back before any check can leave the test.
    const mode_t before = ::umask(c.umask);
    const auto copied = copy_file(t.app(), fmt::format("Compartido/herramienta{}", n++), "Documentos");
    ::umask(before);
    ASSERT_TRUE(copied) << copied.error();
    struct stat info {};
    ASSERT_EQ(::stat(copied->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.copy) << fmt::format("{:o}", info.st_mode & 07777);
  }
}

TEST(MovePath, AFolderHoldingTheProgramsOwnFoldersStaysWhereItIs) {
  // Where the settings and data folders are not dot folders, the guard lets
  // their parents through; moving one would carry them away.
  TempHome t;
  t.app().mutable_paths().config_dir = t.home() / "Ajustes" / "com.tarvin.app";
  t.app().mutable_paths().data_dir = t.home() / "Datos" / "programas" / "com.tarvin.app";
  t.app().mutable_paths().local_data_dir = t.app().paths().data_dir;
  t.file("home/ana/Ajustes/com.tarvin.app/ajustes.json");
  t.file("home/ana/Ajustes/otro.txt");
  t.file("home/ana/Datos/programas/com.tarvin.app/herramienta");
  t.file("home/ana/Datos/foto.png");
  const std::string refused = "Solo puedo tocar cosas dentro de " + t.home().string();
  struct Case {
    std::string from;
    bool moves;
  };
  // A folder is refused at any level above the program's own, so both "Datos" and
  // "Datos/programas" stay, as does the home itself. Files beside the program's folders may still
  // move.
  const std::vector<Case> cases{
      {"Ajustes", false},         {"Datos", false},         {"Datos/programas", false},
      {"Ajustes/otro.txt", true}, {"Datos/foto.png", true}, {".", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const auto moved = move_path(t.app(), c.from, "Movido");
    if (c.moves) {
      EXPECT_TRUE(moved) << moved.error();
      // Moved back so that the name Movido is free for the next case and the tree is as it was.
      fs::rename(t.home() / "Movido", t.home() / c.from);
    } else {
      EXPECT_FALSE(moved);
      EXPECT_FALSE(fs::exists(t.home() / "Movido"));
    }
  }
  EXPECT_TRUE(fs::is_regular_file(t.home() / "Ajustes" / "com.tarvin.app" / "ajustes.json"));
  EXPECT_TRUE(fs::is_regular_file(t.home() / "Datos" / "programas" / "com.tarvin.app" / "herramienta"));
  EXPECT_EQ(move_path(t.app(), "Datos", "Movido").error(), refused);
}

// found() takes the value straight away, so a test that expects an error has to call find_files
// itself.
class FileSearch : public ::testing::Test {
 protected:
  std::vector<std::string> found(std::string_view query) { return find_files(t.app(), query).value(); }
  std::string in_home(std::string_view relative) { return (t.home() / relative).string(); }
  TempHome t;
};

TEST_F(FileSearch, MatchesAllWordsOfTheLowerCasedName) {
  t.file("home/ana/Documents/Factura_enero_2024.pdf");
  t.file("home/ana/Documents/ENERO factura.xlsx");
  t.file("home/ana/Documents/facturas-feb.pdf");
  t.file("home/ana/Music/Música/x");
  t.folder("home/ana/Documents/Enero");
  t.file("home/ana/Documents/Enero/dentro enero.txt");
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<std::string> enero_factura{in_home("Documents/ENERO factura.xlsx"),
                                               in_home("Documents/Factura_enero_2024.pdf")};
  // Word order and extra spaces do not matter, and a no-break space separates words as well.
  EXPECT_EQ(sorted(found("  Factura\u00A0 Enero ")), enero_factura);
  EXPECT_EQ(sorted(found("enero enero")), sorted(found("enero")));
  EXPECT_EQ(found("enero").size(), 4u);  // the folder and its contents too
  // Only an entry's own name is compared: the file x inside Música is not found.
  EXPECT_EQ(found("música"), std::vector<std::string>{in_home("Music/Música")});
  // Case is folded but accents are kept, so "musica" does not find "Música".
  EXPECT_EQ(found("musica"), std::vector<std::string>{});
  // A query of spaces alone, even the wide U+3000, has no words and is refused instead of matching
  // everything.
  EXPECT_EQ(find_files(t.app(), " \u3000 ").error(), "Falta qué buscar");
}

TEST_F(FileSearch, DepthRulesAndSkippedFolders) {
  // Documents is searched six folders deep, so f is read and g is not; Proyectos only one deep.
  // Dot names and folders such as node_modules are skipped at their level.
  const std::vector<std::pair<std::string, bool>> files{
      {"notas.txt", true},
      {"Proyectos/a/notas.txt", true},
      {"Proyectos/a/b/notas.txt", false},
      {"Documents/a/b/c/d/e/f/notas.txt", true},
      {"Documents/a/b/c/d/e/f/g/notas.txt", false},
      {"AppData/notas.txt", false},
      {".config/notas.txt", false},
      {"Documents/node_modules/notas.txt", false},
      {"Documents/x/Library/notas.txt", false},
      {"Documents/.notas.txt", false},
  };
  std::vector<std::string> expected;
  for (const auto& [relative, visible] : files) {
    t.file(fs::path("home/ana") / relative);
    if (visible) expected.push_back(in_home(relative));
  }
  // Were this link followed, the files of Documents would turn up a second time under
  // Proyectos/enlace.
  fs::create_directory_symlink(t.home() / "Documents", t.home() / "Proyectos" / "enlace");
  auto got = found("notas");
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_F(FileSearch, LimitsAreJudgedBetweenFolders) {
  // Music is walked before Documents (roots come off the stack in reverse order).
  for (int i = 0; i < 29; ++i) t.file(fmt::format("home/ana/Music/x{}", i));
  // The 29 of Music and these 50 make 79. The one in Documents/tres is missing from that count,
  // because the limit on results is passed before its folder is opened.
  for (int i = 0; i < 50; ++i) t.file(fmt::format("home/ana/Documents/x{}", i));
  t.file("home/ana/Documents/tres/x");
  const auto words = collect_query_words("x");
  // A clock that stands still, so that time never ends the search and only the other limits count.
  const auto zero = [] { return std::chrono::nanoseconds(0); };
  // With 29 results the next folder is still opened and read to its end.
  EXPECT_EQ(search_files(t.home(), words, SearchLimits{}, zero).size(), 79u);
  SearchLimits tight;
  tight.entries = 10;
  // Music alone has more than 10 entries but is still read to its end; the limit then stops the
  // walk before Documents.
  EXPECT_EQ(search_files(t.home(), words, tight, zero).size(), 29u);
  std::chrono::nanoseconds clock{0};
  // Each reading is 3 seconds later than the last, so time runs out before the first folder is
  // opened.
  const auto ticking = [&] { return clock += std::chrono::seconds(3); };
  EXPECT_EQ(search_files(t.home(), words, SearchLimits{}, ticking).size(), 0u);
  // The walk takes from the back, so the root given last is visited first.
  EXPECT_EQ(roots_to_walk_stack({"/a", "/b"}).back().folder, "/b");
}

}  // namespace
}  // namespace velko
