/*
 * Checks which paths the commands may touch and how file tasks behave behind that guard. The
 * PathGuard tests register drops on a TempHome and ask check_allowed_path for a verdict, which is
 * a resolved path or a refusal; registered drops widen what later calls accept. The FileTaskEntry
 * tests go through invoke_file_task with paths as text, so resolving, guarding, running the task
 * and wording its error are tested together. The last tests cover the option readers, the per-file
 * loop and CSV quoting without a file tree.
 */
#include <gtest/gtest.h>

#include <map>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/beneath.hpp"
#include "common/zip/zip_reader.hpp"

#include "files/dropped_paths.hpp"
#include "files/file_task.hpp"
#include "files/path_guard.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// The refusal repeats the text exactly as it was asked for, not the path it resolves to, so
// callers pass the original string.
std::string refusal(const std::string& text) { return "No tengo permiso para usar " + text; }

TEST(PathGuard, AcceptsHomeDroppedPathsTheirContentsAndSiblings) {
  TempHome t;
  const fs::path work = t.root() / "Trabajo";
  t.file("Trabajo/informe.pdf");
  t.file("Trabajo/otro.xlsx");
  t.file("Trabajo/sub/a.txt");
  t.file("secreto/clave.txt");
  t.folder("home/ana/Downloads");
  fs::create_symlink(t.root() / "secreto" / "clave.txt", work / "enlace.txt");
  // One dropped file opens itself and the names directly beside it, existing or not. It does not
  // open what lies inside a neighbouring folder, which is why sub/a.txt is refused below.
  register_dropped(t.app(), {(work / "informe.pdf").string()}, false);

  struct Case {
    std::string text;
    std::optional<fs::path> accepted;  // none: refused
  };
  // Joining paths does not normalise them, so the dots reach the guard as written. For example,
  // Trabajo/falta/../../secreto/clave.txt comes down to secreto/clave.txt, outside the dropped
  // file's folder, even though "falta" does not exist.
  const std::vector<Case> cases{
      {"Descargas/foto.jpg", t.home() / "Downloads" / "foto.jpg"},  // through the resolver, not canonical
      {(work / "informe.pdf").string(), work / "informe.pdf"},
      {(work / "." / "informe.pdf").string(), work / "informe.pdf"},
      {(work / "otro.xlsx").string(), work / "otro.xlsx"},
      {(work / "nuevo.txt").string(), work / "nuevo.txt"},  // a missing sibling
      {(work / "sub" / "a.txt").string(), std::nullopt},
      {(work / "enlace.txt").string(), std::nullopt},  // a sibling link that points out
      {(work / ".." / "secreto" / "clave.txt").string(), std::nullopt},
      {(work / ".." / "secreto" / "falta.txt").string(), std::nullopt},  // missing, escaping with ".."
      {(work / "falta" / ".." / ".." / "secreto" / "clave.txt").string(), std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = check_allowed_path(t.app(), c.text);
    if (c.accepted) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.accepted) << c.text;
    } else {
      // A wrong acceptance prints the path that was let through, since there is no error to show.
      ASSERT_FALSE(got.has_value()) << c.text << " gave " << got->string();
      EXPECT_EQ(got.error(), refusal(c.text));
    }
  }

  // Dropping the folder itself opens its contents, so sub/a.txt, refused above, now passes. It
  // also opens the folder's own neighbours, which is how "secreto" becomes reachable.
  register_dropped(t.app(), {work.string()}, false);
  EXPECT_EQ(check_allowed_path(t.app(), (work / "sub" / "a.txt").string()).value(), work / "sub" / "a.txt");
  EXPECT_EQ(check_allowed_path(t.app(), (t.root() / "secreto").string()).value(), t.root() / "secreto");
}

TEST(PathGuard, SiblingsNeverReachPastTheRootOrAMountAndNeverSecrets) {
  TempHome t;
  t.file("Trabajo/a.txt");
  t.file("Trabajo/.env");
  register_dropped(t.app(), {"/usr", (t.root() / "Trabajo" / "a.txt").string()}, false);
  // /usr's parent is the root: its siblings (/etc, /var) stay out.
  for (const std::string text : {"/etc/passwd", "/etc/nuevo.txt", "/var"}) {
    EXPECT_EQ(check_allowed_path(t.app(), text).error(), refusal(text));
  }
  // The file .env lies beside the dropped a.txt, and so would the missing b.txt, which is
  // accepted; the difference is in the name alone.
  const std::string env = (t.root() / "Trabajo" / ".env").string();
  EXPECT_EQ(check_allowed_path(t.app(), env).error(), refusal(env));
  EXPECT_TRUE(check_allowed_path(t.app(), (t.root() / "Trabajo" / "b.txt").string()).has_value());
  // The escape ends at the dot, so the name holds the single byte 1 between "c" and ".txt". The
  // same folder accepts ordinary new names.
  const std::string control = (t.root() / "Trabajo" / "c\x01.txt").string();
  EXPECT_EQ(check_allowed_path(t.app(), control).error(), refusal(control));

  // A file dropped at the top of a mount (a memory file system here) opens
  // no sibling on it either.
  const fs::path shm = "/dev/shm";
  UniqueFd top(::open(shm.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The skip comes after the checks that need no mount, so those have run even where /dev/shm is
  // not a mount of its own.
  if (!top.valid() || !is_mount_root(top.get())) GTEST_SKIP() << "no memory file system at /dev/shm";
  // This file lies outside the TempHome tree, so the test removes it itself; the process id keeps
  // parallel runs from sharing it.
  const fs::path dropped = shm / fmt::format("velko-guard-{}.txt", ::getpid());
  std::ofstream(dropped) << "x";
  register_dropped(t.app(), {dropped.string()}, false);
  // The drop itself stays usable; what a mount's top folder takes away is the access to its
  // neighbours.
  EXPECT_TRUE(check_allowed_path(t.app(), dropped.string()).has_value());
  const std::string sibling = (shm / "otro.txt").string();
  EXPECT_EQ(check_allowed_path(t.app(), sibling).error(), refusal(sibling));
  fs::remove(dropped);
}

TEST(PathGuard, RefusesEverythingOutsideHomeWithoutDroppedPaths) {
  TempHome t;
  t.file("fuera.txt");
  // The file exists, so the refusal comes from where it lies and not from its absence.
  const std::string text = (t.root() / "fuera.txt").string();
  EXPECT_EQ(check_allowed_path(t.app(), text).error(), refusal(text));
}

// The interface passes the user's drops as the system names them, and the
// model the names it was shown: a drop is read as given, anything else as
// a shown name.
TEST(PathGuard, ADroppedPathIsTakenAsGivenAndAnyOtherTextAsShown) {
  TempHome t;
  const fs::path docs = t.home() / "Documents";
  // With the C++ escapes undone, the three names on disk hold two backslashes, one backslash, and
  // a backslash followed by the letter n.
  t.file("home/ana/Documents/a\\\\b.txt");
  t.file("home/ana/Documents/a\\b.txt");
  t.file("home/ana/Documents/x\\ny.txt");
  const std::string two = (docs / "a\\\\b.txt").string();
  const std::string escape = (docs / "x\\ny.txt").string();
  register_dropped(t.app(), {two, escape}, false);
  // Read as a shown name, two backslashes would mean one and lead to the other file, a\b.txt. Both
  // files exist so that such a mix-up would give a wrong path rather than an error.
  EXPECT_EQ(check_allowed_path(t.app(), two).value(), docs / "a\\\\b.txt");
  EXPECT_EQ(check_allowed_path(t.app(), escape).value(), docs / "x\\ny.txt");
  // The shown name of the drop reads it too; the same texts for names
  // nobody dropped are shown names.
  EXPECT_EQ(check_allowed_path(t.app(), (docs / "a\\\\\\\\b.txt").string()).value(), docs / "a\\\\b.txt");
  // Nobody dropped this one, so its two backslashes are read as one, and the Spanish folder name
  // is resolved to Documents.
  EXPECT_EQ(check_allowed_path(t.app(), "Documentos/b\\\\c.txt").value(), docs / "b\\c.txt");
  // As a shown name, the backslash and n stand for a line break, and names with control characters
  // are refused.
  EXPECT_EQ(check_allowed_path(t.app(), (docs / "z\\ny.txt").string()).error(), refusal((docs / "z\\ny.txt").string()));
}

// Runs tasks by name with paths as text, the way a request arrives, on a TempHome built anew for
// each test. Relative paths are resolved against the home folder.
class FileTaskEntry : public ::testing::Test {
 protected:
  std::expected<std::vector<std::string>, std::string> run(const std::string& task,
                                                           const std::vector<std::string>& paths,
                                                           std::optional<Json> options = std::nullopt) {
    return invoke_file_task(t.app(), task, paths, options);
  }
  TempHome t;
};

// The user and the model read the failure: a missing input is named in
// Spanish, as the readers name it, and so are the system's own texts.
TEST_F(FileTaskEntry, FailuresAreSaidInSpanish) {
  t.file("home/ana/a.txt");
  t.file("home/ana/datos.csv", "a,b\n");
  t.folder("home/ana/carpeta.png");
  const std::string home = t.home().string();
  struct Row {
    const char* task;
    std::vector<std::string> paths;
    std::string expected;
  };
  // An input below a plain file, a.txt/falta.png, is reported as missing like any other absent
  // file. For the two writers it is the folder that has to exist, so that is what their message
  // names.
  const std::vector<Row> rows = {
      {"img_shrink", {"falta.png"}, "No existe el archivo " + home + "/falta.png"},
      {"pdf_split", {"falta.pdf"}, "No existe el archivo " + home + "/falta.pdf"},
      {"csv_xlsx", {"datos.csv", "falta.csv"}, "No existe el archivo " + home + "/falta.csv"},
      {"xlsx_csv", {"falta.xlsx"}, "No existe el archivo " + home + "/falta.xlsx"},
      {"zip", {"a.txt", "falta.txt"}, "No existe el archivo " + home + "/falta.txt"},
      {"img_convert", {"a.txt/falta.png"}, "No existe el archivo " + home + "/a.txt/falta.png"},
      {"write_txt", {"nada/nota.txt"}, "No existe la carpeta " + home + "/nada"},
      {"write_docx", {"nada/nota.txt"}, "No existe la carpeta " + home + "/nada"},
      {"img_shrink", {"carpeta.png"}, "No pude abrir " + home + "/carpeta.png: no es un archivo común"},
      {"csv_xlsx", {"carpeta.png"}, "Es una carpeta (os error 21)"},
  };
  for (const Row& row : rows) {
    auto answer = run(row.task, row.paths);
    // A task that unexpectedly succeeds has no error to read, so it is turned into a text that
    // matches no row.
    EXPECT_EQ(answer ? std::string("(created)") : answer.error(), row.expected) << row.task;
  }
  EXPECT_TRUE(run("write_txt", {"a.txt"}).has_value()) << "an existing file places the text beside it";
  EXPECT_TRUE(run("write_txt", {"nueva.txt"}).has_value()) << "so does a new name in an existing folder";
}

TEST_F(FileTaskEntry, GuardsTheFirstTwentyAndStopsAtTheFirstRefusal) {
  EXPECT_EQ(run("write_txt", {}).error(), "No hay archivos");

  const std::string outside = (t.root() / "fuera.txt").string();
  t.file("fuera.txt");
  t.file("home/ana/a.txt");
  // Two allowed paths come first and another forbidden one last: the answer names the first
  // refused path, so checking stopped there.
  EXPECT_EQ(run("write_txt", {"a.txt", "a.txt", outside, "/etc/passwd"}).error(), refusal(outside));
  // Nothing was written although a.txt had passed, so the guard finishes with the list before the
  // task starts.
  EXPECT_FALSE(fs::exists(t.home() / "texto de Velko.txt"));

  // A refused path after the twentieth is never examined.
  std::vector<std::string> paths(20, "a.txt");
  // The refused paths take places 21 to 25, just past the twenty that are examined.
  paths.insert(paths.end(), 5, outside);
  EXPECT_TRUE(run("write_txt", paths).has_value());
}

TEST_F(FileTaskEntry, TaskNamesAreExact) {
  t.file("home/ana/a.txt");
  // Names are neither trimmed nor matched without regard to case: "zip " with its space is
  // unknown, and the error repeats it as given.
  for (const std::string name : {"WRITE_TXT", "", "zip ", "write_txt2"}) {
    EXPECT_EQ(run(name, {"a.txt"}).error(), "No conozco la tarea " + name);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(t.home()), fs::directory_iterator()), 1);  // nothing written
}

TEST_F(FileTaskEntry, ZipPacksNoLinkThatLeadsWhereTheGuardRefuses) {
  t.file("secreto/clave.txt", "secreto");
  t.file("home/ana/.ssh/id", "llave");
  t.file("home/ana/Album/a.txt", "a");
  t.file("home/ana/Otra/b.txt", "b");
  const fs::path album = t.home() / "Album";
  fs::create_symlink(t.root() / "secreto" / "clave.txt", album / "clave.txt");
  fs::create_directory_symlink(t.root() / "secreto", album / "carpeta");
  // This target is inside the home folder and is still left out, so being under home is not enough
  // for a link to be packed.
  fs::create_symlink(t.home() / ".ssh" / "id", album / "id");
  // Links to allowed places are packed as what they lead to, under the link's own name:
  // Album/b.txt holds "b", and Album/otra becomes a folder with its contents.
  fs::create_symlink(t.home() / "Otra" / "b.txt", album / "b.txt");
  fs::create_directory_symlink(t.home() / "Otra", album / "otra");

  auto made = run("zip", {"Album"});
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_EQ(*made, std::vector<std::string>{(t.home() / "Album.zip").string()});
  auto archive = ZipArchive::open(t.home() / "Album.zip");
  ASSERT_TRUE(archive) << archive.error().text;
  std::map<std::string, std::string> entries;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    // An entry that cannot be read shows up as "?", which none of the expected contents contain.
    entries[archive->entries()[i].name] = archive->read_entry(i).value_or("?");
  }
  EXPECT_EQ(
      entries,
      (std::map<std::string, std::string>{
          {"Album/", ""}, {"Album/a.txt", "a"}, {"Album/b.txt", "b"}, {"Album/otra/", ""}, {"Album/otra/b.txt", "b"}}));
}

TEST_F(FileTaskEntry, TheWritersRefuseControlCharactersInTheirName) {
  t.file("home/ana/Datos/informe.pdf");
  for (const std::string task : {"write_txt", "write_docx"}) {
    // The explicit length keeps the zero byte, at which a plain literal would end. The byte 7F
    // counts as a control character too.
    for (const auto& name : {std::string("zz\0", 3), std::string("a\nb"), std::string("\x7F")}) {
      EXPECT_EQ(run(task, {"Datos"}, Json{{"nombre", name}}).error(),
                "El nombre tiene caracteres de control: no lo puedo usar")
          << task;
    }
  }
  // Only informe.pdf is there, so the refused names left no file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.home() / "Datos"), fs::directory_iterator()), 1);
}

TEST_F(FileTaskEntry, WriteTxtNamesAndPlacesItsFile) {
  t.file("home/ana/Datos/informe.pdf");
  struct Case {
    std::vector<std::string> paths;
    std::optional<Json> options;
    std::string expected_name;  // under home/Datos
    std::string expected_bytes;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // The cases share one folder and run in order, so the numbers depend on the earlier ones: the
  // default name gives plain, 2 and 3, and "x" does the same. The first path alone decides the
  // place. A name keeps just what follows its last separator, so "sub/x" and "C:x" both give "x",
  // and .txt is added even to "informe.txt".
  const std::vector<Case> cases{
      {{"Datos/informe.pdf"},
       Json{{"nombre", "informe (transcripción)"}, {"texto", "hola"}},
       "informe (transcripción).txt",
       bom + "hola"},
      {{"Datos"}, Json{{"nombre", "informe (transcripción)"}}, "informe (transcripción) 2.txt", bom},
      {{"Datos", "Datos/informe.pdf", "x"}, std::nullopt, "texto de Velko.txt", bom},
      {{"Datos"}, Json(5), "texto de Velko 2.txt", bom},
      {{"Datos"}, Json{{"nombre", 7}, {"texto", "a\r\nb"}}, "texto de Velko 3.txt", bom + "a\r\nb"},
      {{"Datos"}, Json{{"nombre", "..\\x"}}, "x.txt", bom},
      {{"Datos"}, Json{{"nombre", "sub/x"}}, "x 2.txt", bom},
      {{"Datos"}, Json{{"nombre", "C:x"}}, "x 3.txt", bom},
      {{"Datos"}, Json{{"nombre", "informe.txt"}}, "informe.txt.txt", bom},
  };
  for (const auto& c : cases) {
    auto got = run("write_txt", c.paths, c.options);
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(got->front(), (t.home() / "Datos" / c.expected_name).string());
    // Compared byte for byte: the file starts with the UTF-8 mark even when the text is empty, and
    // the text's own line breaks are kept.
    EXPECT_EQ(testing::read_all(got->front()), c.expected_bytes) << c.expected_name;
  }
}

TEST(FileTaskOptions, ReadNumbersAndTextsOnlyFromTheirOwnKinds) {
  const Json options{{"n", 2.5}, {"i", -3}, {"s", "800"}, {"b", true}, {"z", nullptr}};
  EXPECT_EQ(number_option(options, "n", 1), 2.5);
  EXPECT_EQ(number_option(options, "i", 1), -3);
  // A number written as text is not converted: "800" leaves the default of 1920 in place.
  EXPECT_EQ(number_option(options, "s", 1920), 1920);
  EXPECT_EQ(number_option(options, "b", 1), 1);
  EXPECT_EQ(number_option(options, "z", 1), 1);
  EXPECT_EQ(number_option(options, "missing", 4), 4);
  EXPECT_EQ(number_option(Json(nullptr), "n", 4), 4);
  EXPECT_EQ(text_option(options, "s", "png"), "800");
  EXPECT_EQ(text_option(options, "n", "png"), "png");
  // The array contains the text "s" but has no keys, so the default is returned.
  EXPECT_EQ(text_option(Json::array({"s"}), "s", "png"), "png");
}

TEST(FileTaskOptions, PerFileRunStopsAtTheFirstError) {
  std::vector<fs::path> seen;
  auto result = run_per_file({"a", "b", "c"}, [&](const fs::path& p) -> std::expected<fs::path, std::string> {
    seen.push_back(p);
    if (p == "b") return std::unexpected(std::string("falló b"));
    return p / "out";
  });
  EXPECT_EQ(result.error(), "falló b");
  // "c" was not visited. The path made for "a" is not reported either, because the result holds
  // the error in its place.
  EXPECT_EQ(seen, (std::vector<fs::path>{"a", "b"}));
}

TEST(CsvField, QuotesSeparatorsQuotesAndLineBreaks) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"di \"hola\"", "\"di \"\"hola\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {"a;b", "a;b"},
      {" x ", " x "},
  };
  // A field is quoted for a comma, a quote or a line break, and quotes inside it are doubled. A
  // semicolon or outer spaces leave it as it is.
  for (const auto& [text, expected] : cases) EXPECT_EQ(csv_quote_field(text), expected) << text;
}

}  // namespace
}  // namespace velko
