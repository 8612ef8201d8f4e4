/*
 * Checks how a Google document sent as paragraphs and tables becomes units with page numbers, cell
 * grids and finally one answer text. google_paragraphs_to_units and google_tables_to_grids are
 * tried on their own first; google_doc_text then takes a whole GoogleDocRequest and answers with a
 * table review or with rendered text. Much of the expected text is built by calling the renderer
 * or the sheet review directly, so those cases check what is handed on to them, while literal
 * strings pin the wording.
 */
#include "documents/google_docs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "documents/paged_rendering.hpp"
#include "documents/sheets/sheet_review.hpp"

namespace velko {
namespace {

// The empty optional is what marks body text. A heading carries a level even when that level is 0,
// so the presence of the level decides, not its value.
GoogleParagraph plain(std::string text) { return {std::move(text), std::nullopt}; }
GoogleParagraph heading(std::string text, std::uint8_t level) { return {std::move(text), level}; }

// Title and link are fixed because the expected answers below spell them out; the query fields
// stay unset for each test to fill in.
GoogleDocRequest request(std::vector<GoogleParagraph> paragraphs, std::vector<GoogleTable> tables = {}) {
  GoogleDocRequest r;
  r.title = "Informe";
  r.paragraphs = std::move(paragraphs);
  r.tables = std::move(tables);
  r.link = "https://docs.google.com/d/abc";
  return r;
}

std::vector<std::uint64_t> pages_of(std::vector<GoogleParagraph> paragraphs) {
  std::vector<std::uint64_t> pages;
  for (const auto& unit : google_paragraphs_to_units(std::move(paragraphs))) pages.push_back(unit.page);
  return pages;
}

// A unit's page is 1 plus the running byte total, its own text included, divided by 3000 and
// rounded down. 2999 bytes give 0 + 1 = 1 and one byte more gives 1 + 1 = 2, so a paragraph counts
// as standing on the page where it ends.
TEST(GoogleDocText, PagesComeFromTheRunningUtf8ByteTotal) {
  const std::string a2999(2999, 'a');
  struct Case {
    std::string label;
    std::vector<GoogleParagraph> paragraphs;
    std::vector<std::uint64_t> pages;
  };
  const std::vector<Case> cases = {
      {"2999 bytes, then one more", {plain(a2999), plain("b")}, {1, 2}},
      {"exactly 3000 bytes is page 2", {plain(std::string(3000, 'a'))}, {2}},
      // 1499 accented letters are 2998 bytes; with "ab" the total is 3000.
      {"accents count two bytes",
       {plain([] {
          std::string s;
          for (int i = 0; i < 1499; ++i) s += "é";
          return s;
        }()),
        plain("a"), plain("b")},
       {1, 1, 2}},
      {"empty paragraphs count nothing", {plain(a2999), plain(""), plain(""), plain("x")}, {1, 1, 1, 2}},
      {"6000 bytes reach page 3", {plain(std::string(5999, 'a')), plain("z")}, {2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(pages_of(c.paragraphs), c.pages) << c.label;
}

TEST(GoogleDocText, ParagraphsStayAsSentAndHeadingsAreTakenAsGiven) {
  const auto units =
      google_paragraphs_to_units({plain("  con blancos  "), plain(""), plain("   "), heading("Cero", 0),
                                  heading("Siete", 7), heading("Máx", 255), plain("CAPÍTULO 1. INTRODUCCIÓN")});
  ASSERT_EQ(units.size(), 7u);
  EXPECT_EQ(units[0].text, "  con blancos  ");
  EXPECT_EQ(units[1].text, "");
  EXPECT_EQ(units[2].text, "   ");
  // The number is a filler for the entries that are no heading, since the loop compares levels of
  // headings only. The chapter line in capitals stays body text: a heading comes from the level
  // sent, not from how the text looks.
  const std::vector<std::pair<bool, std::uint8_t>> headings = {{false, 0}, {false, 0},  {false, 0}, {true, 0},
                                                               {true, 7},  {true, 255}, {false, 0}};
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].heading, headings[i].first) << i;
    if (units[i].heading) {
      EXPECT_EQ(units[i].level, headings[i].second) << i;
    }
  }
}

TEST(GoogleDocText, CellsOfOnlyWhiteSpaceAreEmptyAndOthersKeepTheirBlanks) {
  // Three tables: rows of unequal length (3 and 2 cells), no rows at all, and one row without
  // cells. The no-break space and the em space count as white space just as the tab does.
  const auto grids = google_tables_to_grids({{{"", "  ", "\u00A0\u2003\t"}, {"  5 ", "x"}}, {}, {{}}});
  ASSERT_EQ(grids.size(), 3u);
  const CellGrid expected{
      {{SheetCell::empty(), SheetCell::empty(), SheetCell::empty()}, {SheetCell::text("  5 "), SheetCell::text("x")}},
      0,
      0};
  EXPECT_EQ(grids[0], expected);
  EXPECT_EQ(grids[1].height, 0u);
  // One row without cells.
  EXPECT_EQ(grids[2].height, 1u);
  EXPECT_EQ(grids[2].width, 0u);
  EXPECT_TRUE(grids[2].filled.empty());
}

TEST(GoogleDocText, TableReviews) {
  const GoogleTable first = {{"Nombre", "Monto"}, {"Ana", "10"}, {"Luis", ""}};
  const GoogleTable second = {{"Código"}, {"#N/A"}};
  const auto grids = google_tables_to_grids({first, second});
  struct Case {
    std::string label;
    std::vector<GoogleTable> tables;
    std::string answer;
  };
  // The expected reviews come from review_sheet, so what is checked here is the table's name,
  // numbered from 1 in the order sent, and the joining.
  const std::vector<Case> cases = {
      {"no tables", {}, "el documento \"Informe\" no tiene tablas"},
      {"one table without rows", {{}}, review_sheet(CellGrid{}, "tabla 1", "")},
      {"two tables, one line break between",
       {first, second},
       review_sheet(grids[0], "tabla 1", "") + "\n" + review_sheet(grids[1], "tabla 2", "")},
  };
  for (const auto& c : cases) {
    auto r = request({plain("texto"), heading("Título", 1)}, c.tables);
    r.check_tables = true;
    // The query plays no part in a table review.
    r.search = "texto";
    r.pages = "1";
    EXPECT_EQ(google_doc_text(std::move(r)), c.answer) << c.label;
  }
  // The second argument is the table's number, not its index: grids[1] is table 2.
  EXPECT_EQ(review_doc_table(grids[1], 2), review_sheet(grids[1], "tabla 2", ""));
  EXPECT_EQ(review_doc_tables(grids),
            (std::vector<std::string>{review_doc_table(grids[0], 1), review_doc_table(grids[1], 2)}));
}

TEST(GoogleDocText, TextAnswersNameTheDocumentAboveTheRenderedText) {
  // The running totals are 3, 12, 15, 3015 and 3026 bytes, which puts the first three paragraphs
  // on page 1 and the last two on page 2.
  const std::vector<GoogleParagraph> paragraphs = {heading("Uno", 1), plain("alfa beta"), heading("Dos", 1),
                                                   plain(std::string(3000, 'g')), plain("gamma final")};
  PagedDocument document;
  document.paragraphs = google_paragraphs_to_units(paragraphs);
  document.kind = "Google Docs";
  document.unit = "página aprox.";
  const std::string link = "https://docs.google.com/d/abc";
  // The expected answer is rendered from a DocQuery written by hand, so a case fails when
  // google_doc_text reads the request's strings into a different query.
  const auto rendered = [&](DocQuery query) {
    return "google doc \"Informe\":\n" + render_paged_document(document, query, link, 30000);
  };
  struct Case {
    std::string label;
    std::optional<std::string> search, pages, section;
    std::optional<bool> check_tables;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"whole text", {}, {}, {}, std::nullopt, rendered({})},
      {"checkTables false", {}, {}, {}, false, rendered({})},
      {"search", "gamma", {}, {}, {}, rendered({std::nullopt, "gamma", std::nullopt})},
      {"pages as written, 5 before 2", {}, "5 a 2", {}, {}, rendered({std::pair{5u, 2u}, std::nullopt, std::nullopt})},
      {"pages without digits are no range", {}, "todas", {}, {}, rendered({})},
      {"section", {}, {}, "dos", false, rendered({std::nullopt, std::nullopt, "dos"})},
  };
  for (const auto& c : cases) {
    auto r = request(paragraphs);
    r.search = c.search;
    r.pages = c.pages;
    r.section = c.section;
    r.check_tables = c.check_tables;
    EXPECT_EQ(google_doc_text(std::move(r)), c.answer) << c.label;
  }
  auto r = request(paragraphs);
  r.pages = "5 a 2";
  // The pair 5, 2 is put in order for the title line, but the 5 is not cut down to the document's
  // 2 pages.
  EXPECT_TRUE(google_doc_text(std::move(r)).starts_with("google doc \"Informe\":\npágina aprox. 2 a 5 de 2:"));
  r = request(paragraphs);
  // The heading "Dos" ends at byte 15, on page 1, and the last paragraph under it at byte 3026, on
  // page 2, hence the range 1 a 2.
  r.section = "dos";
  EXPECT_TRUE(
      google_doc_text(std::move(r)).starts_with("google doc \"Informe\":\nsección \"Dos\" (página aprox. 1 a 2):"));
}

// Google paragraphs may be empty, blank or padded: the renderer's search,
// sections and map hold up on them.
TEST(GoogleDocText, SearchSectionsAndTheMapOnEmptyBlankAndPaddedParagraphs) {
  std::vector<GoogleParagraph> paragraphs = {plain(""),
                                             heading("", 1),
                                             plain("   "),
                                             heading("  Capítulo uno  ", 1),
                                             plain("  el plazo vence  "),
                                             heading("Base", 0),
                                             plain(""),
                                             heading("Hondo", 255)};
  // Paragraphs are captured by reference, so the long one pushed further down is part of the last
  // call.
  const auto text = [&](std::optional<std::string> search, std::optional<std::string> section) {
    auto r = request(paragraphs);
    r.search = std::move(search);
    r.section = std::move(section);
    return google_doc_text(std::move(r));
  };
  EXPECT_EQ(text("PLAZO", std::nullopt),
            "google doc \"Informe\":\n\"PLAZO\" aparece en 1 lugar(es) del Google Docs:\n"
            "- página aprox. 1:   el plazo vence  ");
  // A search of blanks counts as no search, so the section decides. Its name matches without the
  // accent, the capital or the padding, and the section stops before "Base", because level 0 ranks
  // above level 1.
  EXPECT_EQ(text("   ", "capitulo"),
            "google doc \"Informe\":\nsección \"  Capítulo uno  \" (página aprox. 1 a 1):\n"
            "  Capítulo uno  \n  el plazo vence  ");
  // A level-0 heading is closed only by another of level 0: everything after it belongs to it.
  EXPECT_EQ(text(std::nullopt, "base"),
            "google doc \"Informe\":\nsección \"Base\" (página aprox. 1 a 1):\nBase\n\nHondo");
  EXPECT_EQ(text(std::nullopt, "no está"),
            "google doc \"Informe\":\nno encontré una sección \"no está\". los títulos están en el índice del "
            "documento.");

  // Over the budget: the map's index lists the empty heading and the level-0
  // one unindented; level 255 lies past every cut-off.
  paragraphs.push_back(plain(std::string(30000, 'x')));
  // The paragraphs before the long one hold 47 bytes, so the total is 30047 and 30047 / 3000 + 1
  // gives 11 pages. The words are 2 + 3 + 1 + 1, and the run of x counts as one more: 8.
  const std::string map = text(std::nullopt, std::nullopt);
  EXPECT_TRUE(map.starts_with("google doc \"Informe\":\nGoogle Docs de 11 páginas (aprox.) y 8 palabras."))
      << map.substr(0, 200);
  // The one heading counted as left out is "Hondo"; its text still appears in the opening part
  // below the index.
  EXPECT_NE(map.find("\níndice (los títulos principales; hay 1 subtítulos más, como artículos o apartados):\n"
                     "-  (página 1)\n-   Capítulo uno   (página 1)\n- Base (página 1)\n\ncomienzo:\n\n\n   \n"
                     "  Capítulo uno  \n  el plazo vence  \nBase\n\nHondo\nxxx"),
            std::string::npos)
      << map.substr(0, 600);
  EXPECT_TRUE(map.ends_with("[READ:https://docs.google.com/d/abc|sección nombre del título]."));
}

}  // namespace
}  // namespace velko
