/*
 * Compares the project's own XML scanner with expat, event by event, and checks when the scanner
 * gives up. Recorder turns either reader's callbacks into the same text log, which scan() and
 * expat_events() return for comparison. A scan that is not plain is no failure in itself, because
 * expat can read the part instead. The last test follows that fallback through scan_package_xml,
 * where the handler and the read budget must not keep what the abandoned pass did.
 */
#include "documents/sheets/sheet_xml_scanner.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>
#include <optional>

#include "common/file_io.hpp"
#include "common/read_budget.hpp"
#include "common/xml_stream.hpp"
#include "common/zip/zip_fixture.hpp"
#include "common/zip/zip_reader.hpp"

namespace velko {
namespace {

// Every event as one line; adjacent texts joined, since expat and the
// scanner may cut a run in different places.
class Recorder final : public XmlHandler {
 public:
  // Text still waiting in text_ is missing here until a flush, so callers take the result from
  // done().
  std::string log;
  void start(std::string_view name, const char** attributes) override {
    flush();
    log += fmt::format("<{}", name);
    // The array alternates names and values and ends with a null name. The {:?} format escapes
    // line breaks and quotes, so a value cannot look like another event line.
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2)
      log += fmt::format(" {}={:?}", attributes[i], attributes[i + 1]);
    log += ">\n";
  }
  void end(std::string_view name) override {
    flush();
    log += fmt::format("</{}>\n", name);
  }
  void text(std::string_view data) override { text_ += data; }
  // Flushes first, so that text received after the last tag is not lost from the log.
  std::string done() {
    flush();
    return log;
  }

 private:
  // Runs before each tag event, which keeps text in its place between tags. Empty runs write no
  // line, so a reader that reports empty text still matches one that does not.
  void flush() {
    if (!text_.empty()) log += fmt::format("{:?}\n", text_);
    text_.clear();
  }
  std::string text_;
};

// When plain is false, events holds just what was reported before the scanner gave up and is not
// to be compared with expat's log.
struct Scanned {
  bool plain = false;  // the scanner read it to the end
  std::string events;
};

// The piece size must be above zero, or the loop would never advance. Feeding stops at the first
// refusal, and finish() is asked only when no piece was refused; it is what catches input that
// ends too early, such as "<r>".
Scanned scan(std::string_view xml, std::size_t piece) {
  Recorder recorder;
  SheetXmlScanner scanner(recorder);
  bool going = true;
  for (std::size_t at = 0; going && at < xml.size(); at += piece) going = scanner.feed(xml.substr(at, piece));
  const bool plain = going && scanner.finish();
  return {plain, recorder.done()};
}

// Event lines start with "<" or a quote, so "refused" cannot equal a real log. A scanner that
// reads to the end what expat rejects therefore fails the comparison.
std::string expat_events(std::string_view xml) {
  Recorder recorder;
  if (!parse_xml_document(xml, recorder)) return "refused";
  return recorder.done();
}

// Each XML part of every ZIP fixture (workbooks, documents, slides) through
// both readers: wherever the scanner reads a part to its end, expat gives
// the same events; the large parts of the workbooks are plain.
TEST(SheetXmlScanner, GivesExpatsEventsOnEveryFixturePart) {
  std::size_t plain = 0, parts = 0;
  for (const auto& file :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(VELKO_FIXTURES_DIR) / "poi")) {
    if (!file.is_regular_file()) continue;
    // Files above 64 MiB, and below those that are no ZIP or hold unreadable entries, are passed
    // over; the counts at the end make sure enough parts remain.
    auto bytes = read_whole_file(file.path(), std::size_t{64} << 20);
    if (!bytes) continue;
    auto archive = ZipArchive::from_memory(std::move(*bytes));
    if (!archive) continue;
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
      const std::string name = archive->entries()[i].name;
      if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
      auto xml = archive->read_entry(i);
      if (!xml) continue;
      ++parts;
      const std::string expected = expat_events(*xml);
      // The first size hands over most parts in one go; seven bytes cuts through tags, entities
      // and multi-byte characters.
      for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}}) {
        const Scanned scanned = scan(*xml, piece);
        if (!scanned.plain) continue;
        EXPECT_EQ(scanned.events, expected) << file.path().filename() << " " << name << " in pieces of " << piece;
      }
      if (scan(*xml, std::size_t{1} << 20).plain) ++plain;
    }
  }
  // Without these minimums the test would pass on an empty folder, or with a scanner that gives up
  // on everything.
  EXPECT_GT(parts, 100u);
  EXPECT_GT(plain * 2, parts) << "the scanner should read most parts itself";
}

TEST(SheetXmlScanner, ReadsPlainXmlAsExpatDoes) {
  const std::string cases[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a:ws xmlns:a=\"u\"><a:c r='B2' t=\"s\">"
      "<a:v>1</a:v></a:c><c/><c   r = \"x\"  /></a:ws>\n",
      "\xEF\xBB\xBF<sst><si><t xml:space=\"preserve\"> a &amp; b &lt;&gt; &quot;&apos; &#65;&#x1F600; é "
      "</t></si></sst>",
      "<r a=\"&amp;&#10;x&gt;\" b=\"&lt;\">tab\there\nline ]] > </r>",
  };
  for (const auto& xml : cases) {
    // Pieces of one byte split the byte order mark, the entities and the two bytes of "é", so the
    // scanner has to carry its state from one call to the next.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, xml.size()}) {
      const Scanned scanned = scan(xml, piece);
      EXPECT_TRUE(scanned.plain) << xml;
      EXPECT_EQ(scanned.events, expat_events(xml)) << xml << " in pieces of " << piece;
    }
  }
}

// Valid XML outside the plain subset, such as comments and CDATA, stands beside malformed XML. The
// scanner need not tell them apart: it refuses both and leaves the verdict to expat.
TEST(SheetXmlScanner, LeavesAnythingElseToExpat) {
  const std::string cases[] = {
      "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
      "<r><!-- note --></r>",
      "<r><![CDATA[x]]></r>",
      "<r><?pi x?></r>",
      "<r>a\r\nb</r>",
      "<r a=\"x\ny\"/>",
      "<r>&nbsp;</r>",
      "<r>&#0;</r>",
      "<r>\xC3</r>",
      "<r>\xED\xA0\x80</r>",
      "<r>]]></r>",
      "<r><a></b></r>",
      "<r a=\"1\" a=\"2\"/>",
      "<r a=\"1\"b=\"2\"/>",
      "<r>",
      "<r/><s/>",
      "<r/>x",
      "x<r/>",
      " <?xml version=\"1.0\"?><r/>",
      "<ré/>",
      "\xFF\xFE<\0r\0/\0>\0",
  };
  for (const auto& xml : cases) {
    EXPECT_FALSE(scan(xml, xml.size()).plain) << xml;
    // One byte at a time, a forbidden sequence such as "]]>" arrives over several calls and must
    // still be noticed.
    EXPECT_FALSE(scan(xml, 1).plain) << xml;
  }
}

// A part the scanner gives up on late is read again by expat from its
// start: its handler starts afresh, and the budget counts the part once.
TEST(SheetXmlScanner, APartReadAgainIsCountedOnce) {
  class Cells final : public XmlHandler {
   public:
    std::size_t cells = 0;
    void start(std::string_view name, const char**) override {
      // The comma operator counts the cell before charging for it, so a cell that breaks the
      // budget is counted too.
      if (name == "c" && (++cells, !charge_read_budget(1000))) stopped = true;
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}
  };
  std::string xml = "<r>";
  for (int i = 0; i < 1000; ++i) xml += "<c>1</c>";
  // The comment comes after the last cell, so the scanner has reported and charged for 1000 cells
  // by the time it gives up.
  xml += "<!-- the end --></r>";
  auto package = Package::open(testing::build_zip({{.name = "s.xml", .data = xml}}));
  ASSERT_TRUE(package.has_value());
  // One pass costs 1000 cells at 1000 each, or 1,000,000. Two passes would need 2,000,000 and
  // exceed this limit, so the test fails if the first pass stays charged.
  ReadBudget budget(1500 * 1000);
  ReadBudgetScope scope(budget);
  // emplace() destroys the handler of the earlier pass and builds a new one, so its count and its
  // stopped flag start again.
  std::optional<Cells> cells;
  int passes = 0;
  ASSERT_TRUE(scan_package_xml(*package, "s.xml", [&]() -> XmlHandler& {
    ++passes;
    return cells.emplace();
  }));
  // One pass by the scanner and one by expat.
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(cells->cells, 1000u);
  EXPECT_FALSE(cells->stopped);
  EXPECT_EQ(budget.used(), 1000u * 1000);
}

}  // namespace
}  // namespace velko
