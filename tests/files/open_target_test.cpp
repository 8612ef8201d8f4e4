/*
 * Checks how text from the user turns into a request to the system: opening an address or path,
 * starting a program, revealing a file or acting on an image. Each test builds a temporary home
 * whose launcher records requests instead of carrying them out, then compares the answer and the
 * recorded list. That list grows over a whole test, so a refused call is proved by the list not
 * growing. Files and folders must exist before the call, since the outcome depends on what is
 * found on disk.
 */
#include <gtest/gtest.h>

#include "files/dropped_paths.hpp"
#include "files/image_action.hpp"
#include "files/open_target.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using Request = RecordingLauncher::Request;

// The message quotes the target exactly as the user typed it.
std::string no_existe(const std::string& t) {
  return "no existe \"" + t + "\". para una página web usá la dirección completa con https://";
}

TEST(OpenTarget, ClassifiesAddressesPathsAndProgramNames) {
  TempHome t;
  t.folder("home/ana/Downloads");
  t.file("home/ana/Documents/informe.pdf");
  t.folder("home/ana/notepad");
  struct Case {
    std::string target;
    std::optional<Request> request;  // none: an error
    std::string error;
  };
  const std::vector<Case> cases{
      {"https://ejemplo.com/a b", Request{"open", "https://ejemplo.com/a b", {}}, ""},
      {"  http://x  ", Request{"open", "http://x", {}}, ""},
      {"HTTPS://ejemplo.com", std::nullopt, no_existe("HTTPS://ejemplo.com")},
      {"ejemplo.com", std::nullopt, no_existe("ejemplo.com")},
      {"Descargas", Request{"open", (t.home() / "Downloads").string(), {}}, ""},
      {"Documentos/informe.pdf", Request{"open", (t.home() / "Documents" / "informe.pdf").string(), {}}, ""},
      {"   ", Request{"open", (t.home() / "").string(), {}}, ""},
      {"/usr/bin/env", std::nullopt, no_existe("/usr/bin/env")},
      {"notepad", Request{"open", (t.home() / "notepad").string(), {}}, ""},
      {"gimp", Request{"start", "gimp", {}}, ""},
      {"mi programa 2", Request{"start", "mi programa 2", {}}, ""},
      {"Música_ñ-3", Request{"start", "Música_ñ-3", {}}, ""},
      {"ms-settings:display", std::nullopt, "nombre de programa inválido"},
      {"ms-settings:display.x", std::nullopt, no_existe("ms-settings:display.x")},
      {"no-instalado", std::nullopt, "no encontré el programa \"no-instalado\""},
  };
  t.launcher().add_missing_program("no-instalado");
  for (const auto& c : cases) {
    // Requests pile up across the cases, so the count taken before the call tells whether this one
    // added exactly one or none.
    const auto before = t.launcher().requests().size();
    auto got = open_target(t.app(), c.target);
    const auto requests = t.launcher().requests();
    if (c.request) {
      ASSERT_TRUE(got.has_value()) << c.target << ": " << got.error();
      ASSERT_EQ(requests.size(), before + 1) << c.target;
      EXPECT_EQ(requests.back(), *c.request) << c.target;
    } else {
      ASSERT_FALSE(got.has_value()) << c.target;
      EXPECT_EQ(got.error(), c.error);
      EXPECT_EQ(requests.size(), before) << c.target;
    }
  }
  // Set after the loop so that it does not disturb the cases; the launcher's own error text must
  // come through unchanged.
  t.launcher().fail_with("Permiso denegado (os error 13)");
  EXPECT_EQ(open_target(t.app(), "https://x").error(), "Permiso denegado (os error 13)");
}

TEST(RevealPath, ShowsOnlyPermittedPaths) {
  TempHome t;
  const auto report = t.file("home/ana/Documents/informe.pdf");
  const auto outside = t.file("fuera/a.txt");
  EXPECT_TRUE(reveal_path(t.app(), "Documentos/informe.pdf").has_value());
  EXPECT_EQ(reveal_path(t.app(), outside.string()).error(), "No tengo permiso para usar " + outside.string());
  // The same path was refused just above; registering it as dropped is what makes the next call
  // succeed.
  register_dropped(t.app(), {outside.string()}, false);
  EXPECT_TRUE(reveal_path(t.app(), outside.string()).has_value());
  // Two entries for three calls: the refused one never reached the launcher.
  EXPECT_EQ(t.launcher().requests(),
            (std::vector<Request>{{"reveal", (t.home() / "Documents" / "informe.pdf").string(), {}},
                                  {"reveal", outside.string(), {}}}));
}

TEST(ImageAction, ChecksTypeAndExistenceBeforeTheAction) {
  TempHome t;
  const auto cat = t.file("Fotos/gato lindo.PNG");
  const auto jpeg = t.file("Fotos/b.JPEG");
  const auto tif = t.file("Fotos/c.tif");
  const auto bare = t.file("Fotos/sinext");
  const auto folder = t.folder("Fotos/carpeta.png");
  struct Case {
    std::string path, action, error;  // empty error: started
  };
  // Extensions match in any letter case, but actions must match exactly, so "Open" is unknown. The
  // missing falta.png comes with a bad action as well and still gets the image error, which fixes
  // the order of the checks. A folder named like an image is refused too.
  const std::vector<Case> cases{
      {cat.string(), "open", ""},
      {jpeg.string(), "reveal", ""},
      {tif.string(), "open", "esa imagen no existe"},
      {bare.string(), "open", "esa imagen no existe"},
      {folder.string(), "open", "esa imagen no existe"},
      {(t.root() / "falta.png").string(), "borrar", "esa imagen no existe"},
      {cat.string(), "Open", "acción desconocida"},
      {cat.string(), "", "acción desconocida"},
  };
  for (const auto& c : cases) {
    auto got = image_action(t.app(), c.path, c.action);
    if (c.error.empty()) {
      EXPECT_TRUE(got.has_value()) << c.path;
    } else {
      EXPECT_EQ(got.error(), c.error) << c.path << " " << c.action;
    }
  }
  EXPECT_EQ(t.launcher().requests(), (std::vector<Request>{{"open", cat.string(), {}}, {"reveal", jpeg.string(), {}}}));
}

TEST(ImageAction, HandsTheOpenerAbsolutePathsOnly) {
  TempHome t;
  const auto option_like = t.file("Fotos/--manual.png");
  const auto plain = t.file("Fotos/b.png");
  // The working folder belongs to the whole process. It is put back before the first ASSERT,
  // because a failed one returns at once and would leave later tests in a folder of this one.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(t.root() / "Fotos");
  const auto opened = image_action(t.app(), "--manual.png", "open");
  const auto revealed = image_action(t.app(), "b.png", "reveal");
  std::filesystem::current_path(before);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(revealed.has_value());
  // A bare --manual.png could be read as an option by the program that receives it; the absolute
  // form starts with a slash and cannot.
  EXPECT_EQ(t.launcher().requests(),
            (std::vector<Request>{{"open", option_like.string(), {}}, {"reveal", plain.string(), {}}}));
}

}  // namespace
}  // namespace velko
