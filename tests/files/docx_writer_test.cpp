// The Word writer: lines to paragraphs, the package read back with our ZIP
// reader and expat, names and places, a failed write, and the document as
// read_file reads it.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>

#include <sys/resource.h>

#include <fmt/format.h>

#include "common/xml_stream.hpp"
#include "common/zip/zip_reader.hpp"
#include "documents/document_reading.hpp"
#include "files/docx_writer.hpp"
#include "files/file_task.hpp"
#include "files/office_fixtures.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

// The second value is the font size in half-points and the third is bold, so 22 is plain 11 pt
// text, 36 a bold 18 pt heading and 28 a bold 14 pt one.
DocxParagraph body(std::string text) { return {std::move(text), 22, false}; }
DocxParagraph heading(std::string text) { return {std::move(text), 36, true}; }
DocxParagraph subheading(std::string text) { return {std::move(text), 28, true}; }

struct LinesCase {
  std::string text;
  std::vector<DocxParagraph> paragraphs;
};

// Both the line splitter's own test and the package round trip read this table, so a case added
// here must also hold once its text is joined to its neighbours. A line feed ends a line and does
// not open a new one: "\n" is one empty paragraph, "" is none, and "uno\n\n" is two. A carriage
// return goes away just before a line feed; alone, as in "a\rb", it stays text. A heading needs
// its marks at the very start and one space after them, and further spaces belong to the title.
const std::vector<LinesCase>& lines_cases() {
  static const std::vector<LinesCase> cases{
      {"uno\r\ndos\r\ntres", {body("uno"), body("dos"), body("tres")}},
      {"uno\ndos\n", {body("uno"), body("dos")}},
      {"uno\n\n", {body("uno"), body("")}},
      {"\n", {body("")}},
      {"", {}},
      {"# Resumen", {heading("Resumen")}},
      {"## Detalle", {subheading("Detalle")}},
      {"#Resumen", {body("#Resumen")}},
      {"### Nota", {body("### Nota")}},
      {"  # Resumen", {body("  # Resumen")}},
      {"# ", {heading("")}},
      {"#", {body("#")}},
      {"#  Título", {heading(" Título")}},
      {"a\rb", {body("a\rb")}},
      {"fin\r", {body("fin\r")}},
      {"\ttab  \n", {body("\ttab  ")}},
  };
  return cases;
}

TEST(DocxWriter, LinesBecomeParagraphs) {
  for (const auto& [text, paragraphs] : lines_cases()) EXPECT_EQ(docx_paragraphs(text), paragraphs) << text;
}

TEST(DocxWriter, CharacterDataKeepsWhatXmlCanHold) {
  // A literal carriage return would reach the reader as a line feed, because XML parsers normalise
  // line ends, so it has to travel as &#13;. Characters that XML 1.0 forbids (most controls,
  // U+FFFE, U+FFFF) and bytes that are not UTF-8 turn into U+FFFD, one for each. The NUL case
  // passes its length, 3, since a plain literal would stop at the "a".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {"\"'", "\"'"},
      {"a\rb", "a&#13;b"},
      {"\t", "\t"},
      {std::string("a\0b", 3), "a\uFFFDb"},
      {"\x01\x1F", "\uFFFD\uFFFD"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\uFFFD\uFFFD\uFFFD"},
      {"\xFF", "\uFFFD"},
      {"ñandú \u0085 \U0001F600", "ñandú \u0085 \U0001F600"},
  };
  for (const auto& [text, data] : cases) EXPECT_EQ(xml_character_data(text), data) << text;
}

// What a reader finds in word/document.xml.
struct ReadBack final : XmlHandler {
  std::vector<DocxParagraph> paragraphs;
  std::map<std::string, std::string> section;  // "pgSz.w", "pgMar.top", ...
  std::vector<std::string> run_properties;     // per paragraph: "b bCs sz=36 szCs=36"
  bool in_text = false;
  // Stays true until one text element lacks xml:space="preserve", and then never recovers. Without
  // that attribute a reader may drop leading and trailing spaces, such as those of "\ttab  ".
  bool spaces_preserved = true;

  void start(std::string_view name, const char** attributes) override {
    if (name == "p") {
      // Opens the paragraph that later run properties and text fill in through back(), so a
      // paragraph element has to come before them. The size starts at 0, which shows up in the
      // comparison if no sz follows.
      paragraphs.push_back({"", 0, false});
      run_properties.emplace_back();
    } else if (name == "t") {
      in_text = true;
      const char* space = xml_attribute(attributes, "space");
      spaces_preserved = spaces_preserved && space != nullptr && std::string_view(space) == "preserve";
    } else if (name == "b" || name == "bCs" || name == "sz" || name == "szCs") {
      // Names are joined in the order they arrive, with the value when there is one. A second run
      // in the same paragraph would add to the same string, so an exact match also proves there is
      // a single run.
      auto& properties = run_properties.back();
      if (!properties.empty()) properties += ' ';
      properties += name;
      if (const char* value = xml_attribute(attributes, "val")) properties += fmt::format("={}", value);
      if (name == "b") paragraphs.back().bold = true;
      if (name == "sz") paragraphs.back().half_points = std::stoi(xml_attribute(attributes, "val"));
    } else if (name == "pgSz" || name == "pgMar") {
      for (const char** a = attributes; *a != nullptr; a += 2) {
        section[fmt::format("{}.{}", name, xml_local_name(a[0]))] = a[1];
      }
    }
  }
  void end(std::string_view name) override {
    if (name == "t") in_text = false;
  }
  void text(std::string_view data) override {
    // Appends because expat may deliver one text in several pieces, for instance around a
    // character reference. The in_text test keeps white space between elements out of the
    // paragraph.
    if (in_text) paragraphs.back().text += data;
  }
};

// Gives back an empty string after recording the failure, because ASSERT macros cannot be used in
// a function that returns a value.
std::string read_part(const fs::path& docx, std::string_view name) {
  auto archive = ZipArchive::open(docx);
  EXPECT_TRUE(archive) << (archive ? "" : archive.error().text);
  if (!archive) return {};
  auto part = archive->read_entry(name);
  EXPECT_TRUE(part) << name << ": " << (part ? "" : part.error().text);
  return part.value_or("");
}

class WriteDocx : public ::testing::Test {
 protected:
  // The second path is there to be passed over: the results are expected beside or inside the
  // first one.
  FileTaskResult run(const Json& options, const fs::path& first) {
    return file_task(home_.app(), "write_docx", {first, home_.root() / "ignored"}, options);
  }
  fs::path written(const Json& options, const fs::path& first) {
    auto made = run(options, first);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    if (!made) return {};
    EXPECT_EQ(made->size(), 1u);
    return made->front();
  }

  // Must be declared before docs_, whose initialiser asks it for the folder.
  testing::TempHome home_;
  fs::path docs_ = home_.folder("home/ana/Documents");
};

TEST_F(WriteDocx, EveryLineReadsBackAsItsParagraph) {
  std::string text;
  std::vector<DocxParagraph> expected;
  for (const auto& [lines, paragraphs] : lines_cases()) {
    // A text ending in a carriage return would change its meaning here, since the line end added
    // next would follow that character directly.
    if (lines.empty() || lines.ends_with('\r')) continue;  // only whole lines join
    // Texts that already end in a line feed are left as they are. Adding another to "uno\n\n"
    // would make a third paragraph that the table does not expect.
    text += lines.ends_with('\n') ? lines : lines + "\r\n";
    expected.insert(expected.end(), paragraphs.begin(), paragraphs.end());
  }
  // The last line has no line feed, so its carriage return must survive the whole trip: written as
  // a character reference, read back as the character.
  text += "control \x01 y fin\r";
  expected.push_back(body("control \uFFFD y fin\r"));

  const fs::path docx = written(Json{{"texto", text}}, docs_);
  ReadBack read;
  ASSERT_TRUE(parse_xml_document(read_part(docx, "word/document.xml"), read));
  EXPECT_EQ(read.paragraphs, expected);
  EXPECT_TRUE(read.spaces_preserved);
  // Stops the test on a mismatch, as the loop below indexes both vectors with the same i.
  ASSERT_EQ(read.run_properties.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int size = expected[i].half_points;
    EXPECT_EQ(read.run_properties[i],
              expected[i].bold ? fmt::format("b bCs sz={0} szCs={0}", size) : fmt::format("sz={0} szCs={0}", size))
        << i;
  }
  // Measures are in twentieths of a point, so 11906 by 16838 is A4. Comparing whole maps means an
  // extra attribute on either element fails too.
  const std::map<std::string, std::string> section{
      {"pgSz.w", "11906"},     {"pgSz.h", "16838"},      {"pgMar.top", "1985"},
      {"pgMar.right", "1701"}, {"pgMar.bottom", "1701"}, {"pgMar.left", "1701"},
      {"pgMar.header", "851"}, {"pgMar.footer", "992"},  {"pgMar.gutter", "0"},
  };
  EXPECT_EQ(read.section, section);
}

TEST_F(WriteDocx, ThePackageHoldsEveryPartWellFormed) {
  // Empty options exercise both defaults: the file name and a document without text.
  const fs::path docx = written(Json(), docs_);
  EXPECT_EQ(docx, docs_ / "documento de Velko.docx");
  auto archive = ZipArchive::open(docx);
  ASSERT_TRUE(archive) << archive.error().text;
  std::vector<std::string> names;
  for (const auto& entry : archive->entries()) names.push_back(entry.name);
  // The comparison covers the order of the entries as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                                             "word/_rels/document.xml.rels", "word/document.xml", "word/styles.xml",
                                             "word/settings.xml", "word/fontTable.xml", "word/comments.xml",
                                             "word/numbering.xml", "word/footnotes.xml"}));
  for (const auto& entry : archive->entries()) {
    EXPECT_EQ(entry.method, zip_method::deflate) << entry.name;
    // Discards all events, because here the parser's verdict on well-formedness is the whole
    // check.
    struct Ignore final : XmlHandler {
      void start(std::string_view, const char**) override {}
      void end(std::string_view) override {}
      void text(std::string_view) override {}
    } ignore;
    EXPECT_TRUE(parse_xml_text(archive->read_entry(entry.name).value_or(""), ignore)) << entry.name;
  }
  // No paragraphs: the body holds only the section.
  ReadBack read;
  ASSERT_TRUE(parse_xml_document(read_part(docx, "word/document.xml"), read));
  EXPECT_TRUE(read.paragraphs.empty());
  // Two attributes come from pgSz and seven from pgMar.
  EXPECT_EQ(read.section.size(), 9u);

  const std::string core = read_part(docx, "docProps/core.xml");
  for (const char* piece : {"<dc:creator>unknown</dc:creator>", "<cp:lastModifiedBy>unknown</cp:lastModifiedBy>",
                            "<cp:revision>1</cp:revision>",
                            "<dcterms:created xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:created>",
                            "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:modified>"}) {
    EXPECT_NE(core.find(piece), std::string::npos) << piece;
  }
  // Searched as bare substrings, so these words may not appear anywhere in the part, not even
  // inside another name or value.
  for (const char* absent : {"title", "subject", "keywords", "description", "language"}) {
    EXPECT_EQ(core.find(absent), std::string::npos) << absent;
  }
}

TEST_F(WriteDocx, NamesLandInTheTargetFolder) {
  // Order matters, since all cases write to the same folder: the repeated name at the end finds
  // its file taken and gets " 2". Whatever precedes the last slash, backslash or colon is dropped,
  // and the extension is added even to a name that has it.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"..\\x", "x.docx"},
      {"sub/y", "y.docx"},
      {"C:z", "z.docx"},
      {"informe.docx", "informe.docx.docx"},
      {"documento de Velko", "documento de Velko.docx"},
      {"documento de Velko", "documento de Velko 2.docx"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(written(Json{{"nombre", name}}, docs_), docs_ / file) << name;
  // A number as the name gives the default; a file as the first path puts
  // the document beside it.
  const fs::path beside = home_.file("home/ana/Documents/notas/a.txt");
  // No number is added, because this folder holds no document yet; the default name is free here
  // whatever the parent folder contains.
  EXPECT_EQ(written(Json{{"nombre", 5}}, beside), beside.parent_path() / "documento de Velko.docx");
  EXPECT_EQ(error_of(run(Json(), home_.root() / "no/such/folder/a.txt")),
            "No existe el archivo o la carpeta (os error 2)");
}

TEST_F(WriteDocx, AFailedWriteLeavesNoFile) {
  // Random letters do not compress: the package outgrows the file size limit.
  std::mt19937 random(7);
  std::string text;
  for (int i = 0; i < 20000; ++i) text.push_back(static_cast<char>('a' + random() % 26));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process. When ignored, the write past the limit fails with
  // EFBIG, error 27, which is the failure wanted here.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowers the soft limit alone; an unprivileged process could not raise a lowered hard limit
  // again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit applies to the whole process, so it surrounds just this call and is lifted before
  // the results are checked.
  auto made = run(Json{{"texto", text}}, docs_);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(error_of(made), "i/o error: El archivo es demasiado grande (os error 27)");
  // An empty folder rules out a partial file under a temporary name as well as the document
  // itself.
  EXPECT_TRUE(fs::is_empty(docs_));
}

TEST_F(WriteDocx, ReadFileReadsTheDocumentBack) {
  const fs::path docx = written(Json{{"texto", "# Resumen\nhola\n## Detalle\nchau"}}, docs_);
  auto read = read_file(home_.app(), ReadFileRequest{docx.string()});
  ASSERT_TRUE(read) << read.error();
  // Each search starts where the last piece was found, so the pieces must appear in document
  // order. A missing piece leaves the position alone and the others are still looked for.
  std::size_t at = 0;
  for (const char* piece : {"Resumen", "hola", "Detalle", "chau"}) {
    const std::size_t found = read->find(piece, at);
    EXPECT_NE(found, std::string::npos) << piece << " in " << *read;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
}  // namespace velko
