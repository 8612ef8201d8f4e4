/*
 * Checks how a path typed by the user becomes a full path, first against the real file system and
 * then with the string-only Windows rules. The UserPaths tests lay out a temporary home and pass
 * texts to resolve_user_path, which returns either a path or a Spanish refusal text. Folders,
 * links and settings must be in place before the call, since the answer depends on what exists at
 * that moment. The WindowsPaths tests hand home, the known folders and an existence check in as
 * arguments, so they touch no disk.
 */
#include <gtest/gtest.h>

#include "files/dropped_paths.hpp"
#include "files/temp_home.hpp"
#include "files/user_paths.hpp"
#include "files/windows_paths.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Music is never created here, yet its alias still resolves, so an alias does not depend on its
// target existing. Case and accents count differently: "MÚSICA" is matched, while "imagenés", with
// the accent in the wrong place, stays an ordinary name under home.
TEST(UserPaths, ComposesAliasesQuotesAndHomeRelativeTexts) {
  TempHome t;
  t.folder("home/ana/Documents");
  t.folder("home/ana/Downloads");
  const fs::path& h = t.home();
  struct Case {
    std::string text;
    fs::path expected;
  };
  // Outer blanks go first, then the quotes, then the first component is looked up as an alias: the
  // padded, quoted "Descargas/informe.pdf" ends as Downloads/informe.pdf. The whole component has
  // to match, so "Mis documentos2" is no alias. A "~" with nothing after it is a plain name. h /
  // "" ends in a separator, which is what blank input yields.
  const std::vector<Case> cases{
      {"", h / ""},
      {"   ", h / ""},
      {"\"\"", h / ""},
      {"~/Documentos/x", h / "Documents" / "x"},
      {"Documentos/x", h / "Documents" / "x"},
      {"Documentos", h / "Documents"},
      {"Documentos/", h / "Documents"},
      {" \"Descargas/informe.pdf\" ", h / "Downloads" / "informe.pdf"},
      {"MIS DOCUMENTOS/Notas", h / "Documents" / "Notas"},
      {"Mis documentos2", h / "Mis documentos2"},
      {"MÚSICA/a", h / "Music" / "a"},
      {"imagenés", h / "imagenés"},
      {"Documentos/Facturas/2024/enero.pdf", h / "Documents" / "Facturas/2024/enero.pdf"},
      {"Documentos/./x", h / "Documents" / "./x"},
      {"~", h / "~"},
      {(h / "Desktop" / "a.txt").string(), h / "Desktop" / "a.txt"},
  };
  for (const auto& c : cases) {
    auto got = resolve_user_path(t.app(), c.text);
    // The streamed text is evaluated only when the assertion fails, so error() is not asked of a
    // result that holds a path.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    // Strings are compared because path equality treats a run of separators as one and would hide
    // a doubled slash.
    EXPECT_EQ(got->string(), c.expected.string()) << c.text;
  }
}

TEST(UserPaths, AFolderThatExistsAsWrittenIsTakenAsWrittenAndTheAliasServesWhereNoneDoes) {
  // No user-dirs.dirs: the known folders are the English names under home.
  TempHome t;
  // The same file name sits in both Imágenes and Pictures, so only the folder in the resolved path
  // tells which of the two rules was applied.
  t.file("home/ana/Imágenes/nota.txt", "nota");
  t.file("home/ana/Pictures/nota.txt", "otra");
  t.folder("home/ana/Documentos");
  t.folder("home/ana/Documents");
  t.folder("home/ana/Downloads");
  t.folder("home/ana/Audio");
  t.folder("outside");
  // The first argument is the target, the second the link. The resolved path keeps the link's own
  // name: "Música/a" is expected under Música, not under Audio.
  fs::create_directory_symlink(t.home() / "Audio", t.home() / "Música");
  fs::create_directory_symlink(t.home() / "nada", t.home() / "Fotos");  // a dangling link
  fs::create_directory_symlink(t.root() / "outside", t.home() / "Vídeos");
  const fs::path& h = t.home();
  const std::string outside = "Solo puedo tocar cosas dentro de " + h.string();
  struct Case {
    std::string text;
    fs::path expected;  // empty: refused as outside home
  };
  const std::vector<Case> cases{
      {"~/Imágenes/nota.txt", h / "Imágenes" / "nota.txt"},
      {"Imágenes", h / "Imágenes"},
      {"Imágenes/nueva.txt", h / "Imágenes" / "nueva.txt"},  // the folder exists, the file need not
      {"imágenes/nota.txt", h / "Pictures" / "nota.txt"},    // no folder of that spelling
      {"Fotos/nota.txt", h / "Pictures" / "nota.txt"},       // a link to nothing is no folder
      {"Documentos/x", h / "Documentos" / "x"},
      {"Descargas/x", h / "Downloads" / "x"},
      {"Música/a", h / "Música" / "a"},  // a link to a folder of home
      {"Vídeos/x", {}},                  // taken as written, and judged as written
  };
  for (const auto& c : cases) {
    const auto got = resolve_user_path(t.app(), c.text);
    // One comparison serves both outcomes: the path or the error text on the left, and on the
    // right the refusal whenever the row's expected path is empty.
    EXPECT_EQ(got ? got->string() : got.error(), c.expected.empty() ? outside : c.expected.string()) << c.text;
  }
}

// Any ".." is refused, even when the result would still lie in home, as with
// "Documentos/../Desktop". Home must match by whole components: "ana2" begins with the text "ana"
// but is another folder.
TEST(UserPaths, RefusesWhatLeavesTheHomeFolder) {
  TempHome t;
  t.folder("home/ana/Documents");
  t.folder("home/ana2");
  t.folder("outside");
  fs::create_directory_symlink(t.root() / "outside", t.home() / "salida");
  const std::string refusal = "Solo puedo tocar cosas dentro de " + t.home().string();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/etc/passwd", refusal},
      {"Documentos/../Desktop", refusal},
      {"Documentos/../../../etc", refusal},
      {"salida/x.txt", refusal},                               // a link pointing out
      {(t.root() / "home" / "ana2" / "x").string(), refusal},  // a sibling whose name extends home's
      {"Documentos//x", refusal},                              // the doubled separator lands at the root
  };
  for (const auto& [text, expected] : cases) {
    auto got = resolve_user_path(t.app(), text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), expected) << text;
  }
  // With no home there is nothing to resolve against, so even a harmless name fails, and with a
  // different text from the refusal above. This comes last because it changes the app's state for
  // the rest of the test.
  t.app().mutable_paths().home_dir.reset();
  EXPECT_EQ(resolve_user_path(t.app(), "x").error(), "unknown path");
}

TEST(UserPaths, SecretsControlCharactersAndLongPathsAreRefused) {
  TempHome t;
  t.file("home/ana/.ssh/id_rsa", "clave");
  t.file("home/ana/proyecto/.env", "X=1");
  t.file("home/ana/.config/com.tarvin.app/ajustes.json", "{}");
  t.file("home/ana/Documents/a.txt");
  fs::create_directory_symlink(t.home() / ".ssh", t.home() / "llaves");  // a plain name leading to a secret
  const std::string outside = "Solo puedo tocar cosas dentro de " + t.home().string();
  const std::string control = "La ruta tiene caracteres de control: no la puedo usar";
  std::string long_path;
  // Gives 60000 characters made of one-letter names, so it is the total length that is refused and
  // not a single overlong component.
  for (int i = 0; i < 30000; ++i) long_path += "a/";
  // The explicit length 17 counts "Documentos/a" (12), the NUL (1) and ".txt" (4). Without it the
  // string would end at the NUL and the row would test a plain "Documentos/a".
  const std::vector<std::pair<std::string, std::string>> refused{
      {".ssh/id_rsa", outside},
      {"~/.ssh", outside},
      {"proyecto/.env", outside},
      {".config/com.tarvin.app/ajustes.json", outside},
      {"llaves/id_rsa", outside},
      {(t.home() / ".ssh" / "nueva").string(), outside},  // missing names count too
      {std::string("Documentos/a\0.txt", 17), control},
      {"Documentos/a\x01.txt", control},
      {"Documentos/a\xC2\x85.txt", control},  // NEXT LINE, a C1 control
      {long_path + "x", "Ruta inválida"},
  };
  // These refusals have to run before register_dropped below, which opens two of the same paths
  // for this app.
  for (const auto& [text, expected] : refused) {
    auto got = resolve_user_path(t.app(), text);
    // Cut to 80 characters so that a failure on the very long path does not flood the log.
    ASSERT_FALSE(got.has_value()) << text.substr(0, 80);
    EXPECT_EQ(got.error(), expected) << text.substr(0, 80);
  }
  // A "." component and two dots inside a name are not parent references, so neither is refused.
  EXPECT_TRUE(resolve_user_path(t.app(), "Documentos/./a.txt").has_value());
  EXPECT_TRUE(resolve_user_path(t.app(), "Documentos/a..b").has_value());

  // Unless the user dropped the path or a folder holding it, in this run.
  register_dropped(t.app(), {(t.home() / "proyecto" / ".env").string(), (t.home() / ".ssh").string()}, false);
  // The .env file was dropped itself, while id_rsa is reached through its dropped folder. The
  // settings folder is under neither, so it stays refused.
  EXPECT_EQ(resolve_user_path(t.app(), "proyecto/.env").value(), t.home() / "proyecto/.env");
  EXPECT_EQ(resolve_user_path(t.app(), ".ssh/id_rsa").value(), t.home() / ".ssh/id_rsa");
  EXPECT_FALSE(resolve_user_path(t.app(), ".config/com.tarvin.app/ajustes.json").has_value());
}

TEST(UserPaths, TheProgramsOwnFoldersAreRefusedWhereverTheyLie) {
  TempHome t;
  // Moves the program's folder away from .config, so the refusal must follow the configured path.
  // Its sibling conf/otro.txt shows that the parent folder stays open.
  t.app().mutable_paths().config_dir = t.home() / "conf" / "com.tarvin.app";
  t.file("home/ana/conf/com.tarvin.app/ajustes.json", "{}");
  t.file("home/ana/conf/otro.txt");
  EXPECT_EQ(resolve_user_path(t.app(), "conf/com.tarvin.app/ajustes.json").error(),
            "Solo puedo tocar cosas dentro de " + t.home().string());
  EXPECT_TRUE(resolve_user_path(t.app(), "conf/otro.txt").has_value());
}

TEST(UserPaths, KnownFolderOutsideHomeIsRefusedLikeARedirection) {
  TempHome t;
  t.folder("srv/docs");
  // Documents is sent outside home and the desktop to a folder inside it through $HOME. An alias
  // that leads outside is judged by where it leads and refused, while "escritorio", which matches
  // no folder as spelled, reaches Escritorio.
  t.file("home/ana/.config/user-dirs.dirs",
         "XDG_DOCUMENTS_DIR=\"" + (t.root() / "srv" / "docs").string() + "\"\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n");
  t.folder("home/ana/Escritorio");
  EXPECT_FALSE(resolve_user_path(t.app(), "Documentos/x").has_value());
  EXPECT_EQ(resolve_user_path(t.app(), "escritorio/x").value(), t.home() / "Escritorio" / "x");
}

TEST(WindowsPaths, ComposesLikeTheWindowsResolver) {
  const std::string home = "C:\\Users\\Ana";
  // Any folder other than these three counts as unknown, which is what makes "Videos" fall back to
  // a plain name under home.
  const auto lookup = [](KnownFolder folder) -> std::optional<std::string> {
    if (folder == KnownFolder::documents) return "C:\\Users\\Ana\\Documents";
    if (folder == KnownFolder::downloads) return "C:\\Users\\Ana\\Downloads";
    if (folder == KnownFolder::pictures) return "C:\\Users\\Ana\\Pictures";
    return std::nullopt;
  };
  // A folder the user made under an alias's name.
  const auto exists = [](const std::string& path) { return path == "C:\\Users\\Ana\\Fotos"; };
  // Composition alone does not judge whether the result is inside home, so System32 passes through
  // unchanged. In "Documentos\\x" the part after the first separator is itself rooted, so it
  // replaces everything but the drive and gives C:\x.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"MIS DOCUMENTOS\\Notas", "C:\\Users\\Ana\\Documents\\Notas"},
      {"~\\Documentos/x", "C:\\Users\\Ana\\Documents\\x"},
      {"Documentos\\", "C:\\Users\\Ana\\Documents"},
      {" \"Descargas\\informe.pdf\" ", "C:\\Users\\Ana\\Downloads\\informe.pdf"},
      {"Documentos\\\\x", "C:\\x"},
      {"\\Users", "C:\\Users"},
      {"C:\\Windows\\System32", "C:\\Windows\\System32"},
      {"Videos\\a", "C:\\Users\\Ana\\Videos\\a"},  // the known folder is missing: joined onto home
      {"Fotos\\a", "C:\\Users\\Ana\\Fotos\\a"},    // a folder of that name: taken as written
      {"Imágenes/a", "C:\\Users\\Ana\\Pictures\\a"},
      {"~", "C:\\Users\\Ana\\~"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(windows::compose_user_path(text, home, lookup, exists), expected) << text;
  }
}

TEST(WindowsPaths, ComparesComponentsWithDriveAndPrefixRules) {
  struct Case {
    std::string path, prefix;
    bool expected;
  };
  const std::vector<Case> cases{
      {"C:\\Users\\Ana\\x", "C:\\Users\\Ana", true},
      {"c:/users/Ana/x", "C:\\users\\Ana", true},
      {"C:\\Users\\Ana2", "C:\\Users\\Ana", false},
      {"C:\\Users\\ana\\x", "C:\\Users\\Ana", false},
      {"\\\\?\\C:\\Users\\Ana", "C:\\Users\\Ana", false},
      {"\\\\?\\D:\\Trabajo\\.\\a", "\\\\?\\d:\\Trabajo", true},
      {"\\\\server\\share\\dir", "\\\\server\\share", true},
      {"\\\\?\\UNC\\server\\share\\dir", "\\\\server\\share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::starts_with(c.path, c.prefix), c.expected) << c.path;
  EXPECT_TRUE(windows::is_absolute("C:/x"));
  // "C:x" is relative to the current directory of drive C, so a drive letter alone does not make a
  // path absolute.
  EXPECT_FALSE(windows::is_absolute("C:x"));
  EXPECT_TRUE(windows::is_absolute("\\\\?\\C:\\x"));
  EXPECT_TRUE(windows::has_parent_component("Documentos\\..\\Desktop"));
  EXPECT_FALSE(windows::has_parent_component("a..b\\c"));
  EXPECT_EQ(windows::display_form("\\\\?\\C:\\Users\\Ana"), "C:\\Users\\Ana");
  // Dropping the prefix of a network path must put the two leading backslashes back, or the server
  // name would read as a relative folder.
  EXPECT_EQ(windows::display_form("\\\\?\\UNC\\srv\\s\\d"), "\\\\srv\\s\\d");
  // Unlike the rows for display_form, this input mixes separators: the prefix goes and every "/"
  // becomes a backslash.
  EXPECT_EQ(windows::explorer_folder_argument("\\\\?\\C:\\Users\\Ana/AppData/Roaming/com.tarvin.app\\guardados"),
            "C:\\Users\\Ana\\AppData\\Roaming\\com.tarvin.app\\guardados");
  EXPECT_EQ(windows::explorer_folder_argument("D:/Datos/guardados"), "D:\\Datos\\guardados");
}

}  // namespace
}  // namespace velko
