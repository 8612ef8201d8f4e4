/*
 * Checks how a file becomes the text of an answer: which reader its extension selects, where long
 * text is cut, and what plain text, OpenDocument and PDF files give back. Most tests write bytes
 * into a ScratchFolder and call read_resolved_file with the finished path. The last one goes
 * through read_file, which takes the application and first resolves the requested path against its
 * home folder.
 */
#include "documents/document_reading.hpp"
#include "documents/paged_loading.hpp"

#include <gtest/gtest.h>

#include "common/zip/zip_fixture.hpp"
#include "documents/document_fixtures.hpp"
#include "documents/pdf_fixture.hpp"
#include "host/headless_app.hpp"

namespace velko {
namespace {

using namespace velko::testing;

// The total is a count of characters, not bytes, and the wording must match the reader's own note
// exactly because whole texts are compared.
std::string note(std::size_t total) {
  return "\n\n(el archivo sigue: mostré 30000 de " + std::to_string(total) +
         " caracteres; si necesitás otra parte, leé una hoja sola por su nombre)";
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out.append(piece);
  return out;
}

TEST(ReadFile, ReaderByExtension) {
  struct Case {
    std::string name;
    DocumentReader reader;
  };
  const std::vector<Case> cases = {
      {"Informe.PDF", DocumentReader::paged},      {"a.docm", DocumentReader::paged},
      {"datos.CSV", DocumentReader::delimited},    {"b.tsv", DocumentReader::delimited},
      {"libro.XLSX", DocumentReader::workbook},    {"c.ods", DocumentReader::workbook},
      {"d.odp", DocumentReader::open_document},    {"e.7Z", DocumentReader::archive},
      {".perfil", DocumentReader::plain_text},     {"notas.", DocumentReader::plain_text},
      {"archivo.doc", DocumentReader::plain_text}, {"sin", DocumentReader::plain_text},
      {"x.tar.gz", DocumentReader::plain_text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reader_for_extension(lowercase_extension_of(c.name)), c.reader) << c.name;
  }
}

TEST(ReadFile, CapEdges) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Each "á" takes two bytes in UTF-8, so this is 60000 bytes but exactly 30000 characters and
  // must pass uncut; one more letter brings the note with 30001.
  const std::string accented = repeat("á", 30000);
  const std::vector<Case> cases = {
      {std::string(30000, 'a'), std::string(30000, 'a')},
      {std::string(30001, 'a'), std::string(30000, 'a') + note(30001)},
      {accented, accented},
      {accented + "é", accented + note(30001)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cap_text_length(c.text), c.expected);
}

TEST(ReadFile, PlainTextZeroBytesEncodingsAndStreaming) {
  ScratchFolder folder;
  struct Case {
    std::string label;
    std::string bytes;
    std::optional<std::string> text;  // none: refused as not text
  };
  // The explicit length keeps the zero bytes, since building from a plain literal would stop at
  // the first one. Nine bytes are five letters and four zeros, the largest number of zeros
  // accepted here.
  const std::string four_zeros = std::string("a\0b\0c\0d\0e", 9);
  std::string late_zeros(4000, 'x');
  late_zeros += std::string(10, '\0');
  std::string utf16;
  // Ten letters give ten zero bytes, well past the four that are tolerated, so this text is
  // refused as not being text.
  for (const char c : std::string("hola mundo")) utf16 += std::string{c, '\0'};
  // A multi-byte letter across the reader's 1 MiB chunks, then past the cap.
  const std::string across = std::string((1u << 20) - 1, 'a') + "ñ" + "fin";
  // In the chunk row 1048575 letters precede the "ñ", so its first byte ends one 1 MiB chunk and
  // its second opens the next. The total is 1048575 + 1 + 3 = 1048579 characters, or 2^20 + 3, and
  // the count stays right only if the letter is joined again.
  const std::vector<Case> cases = {
      {"four zero bytes pass", four_zeros, four_zeros},
      {"five zero bytes refuse", std::string("a\0b\0c\0d\0e\0", 10), std::nullopt},
      {"zero bytes after 4000 pass", late_zeros, late_zeros},
      {"UTF-16 refused", utf16, std::nullopt},
      {"Windows-1252 accents replaced", "caf\xE9 ol\xE9", "caf\uFFFD ol\uFFFD"},
      {"byte-order mark kept", "\xEF\xBB\xBFhola", "\xEF\xBB\xBFhola"},
      {"empty", "", ""},
      {"exactly the budget", repeat("é", 30000), repeat("é", 30000)},
      {"one more than the budget", repeat("é", 30001), repeat("é", 30000) + note(30001)},
      {"chunk boundary", across, std::string(30000, 'a') + note((1u << 20) + 3)},
  };
  for (const auto& c : cases) {
    const auto path = folder.write("f.txt", c.bytes);
    const auto answer = read_resolved_file(path, ReadFileRequest{.path = "f.txt"});
    if (c.text) {
      ASSERT_TRUE(answer) << c.label << ": " << answer.error();
      EXPECT_EQ(*answer, *c.text) << c.label;
    } else {
      ASSERT_FALSE(answer) << c.label;
      EXPECT_EQ(answer.error(), "Ese archivo no es de texto: no lo puedo leer por dentro") << c.label;
    }
  }
  // The same refusal for an old Word file read as plain text.
  EXPECT_FALSE(read_resolved_file(folder.write("viejo.doc", std::string(100, '\0')), {}));
}

TEST(ReadFile, OpenDocumentText) {
  ScratchFolder folder;
  // Entities are decoded once: &amp;lt; becomes &lt; and stops there. The expected text also shows
  // the heading running straight into the next paragraph and the words after the unclosed span
  // left out.
  const std::string content =
      "<office:text><text:h>Título</text:h><text:p>uno &amp;lt; dos &lt;b&gt;</text:p>"
      "<text:p>  tres\t</text:p><text:span>sin cierre";
  struct Case {
    std::string name;
    std::string bytes;
    std::expected<std::string, std::string> answer;
  };
  // Only a content.xml at the root of the archive counts, and a ZIP without one gives empty text,
  // not an error. Bytes that are not valid UTF-8 are an error here, while a plain text file has
  // them replaced.
  const std::vector<Case> cases = {
      {"a.odt", build_zip({{.name = "mimetype", .data = "x", .method = 0}, {.name = "content.xml", .data = content}}),
       "Títulouno &lt; dos <b>\n  tres\t\n\n"},
      {"b.ODP", build_zip({{.name = "Pictures/content.xml", .data = "<text:p>x</text:p>"}}), ""},
      {"word.odt", build_zip({{.name = "word/document.xml", .data = "<w:t>x</w:t>"}}), ""},
      {"c.odt", "no soy un zip",
       std::unexpected(std::string("El archivo está dañado o no es de Office: El ZIP está dañado: no encontré el "
                                   "final de su índice"))},
      {"d.odt", build_zip({{.name = "content.xml", .data = "caf\xE9"}}),
       std::unexpected(std::string("stream did not contain valid UTF-8"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_resolved_file(folder.write(c.name, c.bytes), {}), c.answer) << c.name;
  }
}

// A search that is present wins over the sheet even when empty, so an empty search beside a sheet
// returns the whole document. Rows, even empty ones, and a page number each drop the search. Pages
// without digits select nothing and leave the document whole.
TEST(ReadFile, PagedDocumentsTakeTheirQueryFromTheOptions) {
  ScratchFolder folder;
  const auto path = folder.write("c.pdf", build_pdf({{"presupuesto anual"}, {"otra cosa"}, {"x presupuesto"}}));
  struct Case {
    std::string label;
    ReadFileRequest request;
    std::string start;
  };
  const std::string whole = "\n## página 1\npresupuesto anual\n";
  const std::string found = "\"presupuesto\" aparece en 2 lugar(es) del PDF:";
  const std::vector<Case> cases = {
      {"sheet searches", {.path = "c.pdf", .sheet = "presupuesto"}, found},
      {"search wins over sheet", {.path = "c.pdf", .sheet = "x", .search = "presupuesto"}, found},
      {"rows drop the search", {.path = "c.pdf", .rows = "", .search = "presupuesto"}, whole},
      {"pages drop the search",
       {.path = "c.pdf", .search = "presupuesto", .pages = "3"},
       "página 3 a 3 de 3:\nx presupuesto"},
      {"blank search asks nothing", {.path = "c.pdf", .search = "   "}, whole},
      {"empty search beside a sheet", {.path = "c.pdf", .sheet = "presupuesto", .search = ""}, whole},
      {"pages without digits", {.path = "c.pdf", .pages = "intro"}, whole},
      {"columns change nothing", {.path = "c.pdf", .columns = "B"}, whole},
  };
  for (const auto& c : cases) {
    const auto answer = read_resolved_file(path, c.request);
    ASSERT_TRUE(answer) << c.label << ": " << answer.error();
    EXPECT_TRUE(answer->starts_with(c.start)) << c.label << ": " << *answer;
  }
}

// Surrounding quotes are removed and ~ stands for the home folder. A folder gets the same answer
// as a missing file, and a path with ".." is refused even when it would end up back inside home.
TEST(ReadFile, ResolvesInsideHomeAndNeedsARegularFile) {
  ScratchFolder folder;
  AppPaths paths;
  // Home and temp both point at the scratch folder, so the test does not depend on the real home
  // and the expected messages can be built from its path.
  paths.home_dir = folder.path();
  paths.temp_dir = folder.path();
  HeadlessApp app(paths);
  folder.write("notas/hola.txt", "hola");
  struct Case {
    std::string path;
    std::expected<std::string, std::string> answer;
  };
  const std::vector<Case> cases = {
      {"notas/hola.txt", "hola"},
      {"\"~/notas/hola.txt\"", "hola"},
      {"notas", std::unexpected("No existe el archivo " + (folder.path() / "notas").string())},
      {"notas/otro.txt", std::unexpected("No existe el archivo " + (folder.path() / "notas/otro.txt").string())},
      {"/etc/hostname", std::unexpected("Solo puedo tocar cosas dentro de " + folder.path().string())},
      {"notas/../notas/hola.txt", std::unexpected("Solo puedo tocar cosas dentro de " + folder.path().string())},
  };
  for (const auto& c : cases) EXPECT_EQ(read_file(app, ReadFileRequest{.path = c.path}), c.answer) << c.path;
}

}  // namespace
}  // namespace velko
