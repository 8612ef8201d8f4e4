/*
 * Checks how a paged document is turned into the Spanish text given as an answer, comparing exact
 * strings so that wording, limits and line feeds are all pinned. Small builders make a
 * PagedDocument and a DocQuery in memory, and render_paged_document picks one of several answers
 * from them: search hits, a page range, a section, the whole text, or a map when the text exceeds
 * the character budget. The range parser, accent folding and word splitting are tested directly
 * first, and their rules explain many results of the rendering cases. Cases share no state; each
 * test builds its own documents.
 */
#include "documents/paged_rendering.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velko {
namespace {

// Paragraph initializers read as text, page, whether it is a heading, and heading level (0 for
// body text). The unit is printed verbatim in answers, so its wording is part of the expected
// strings.
PagedDocument make(std::string kind, std::string unit, std::vector<DocParagraph> paragraphs, std::size_t tables = 0) {
  PagedDocument document;
  document.kind = std::move(kind);
  document.unit = std::move(unit);
  document.paragraphs = std::move(paragraphs);
  // Only the number of tables matters to callers that pass a count: the grids are default-made,
  // enough for the "tiene N tabla(s)" notes.
  document.tables.resize(tables);
  return document;
}
PagedDocument pdf(std::vector<DocParagraph> paragraphs) { return make("PDF", "página", std::move(paragraphs)); }
PagedDocument word(std::vector<DocParagraph> paragraphs, std::size_t tables = 0) {
  return make("Word", "página aprox.", std::move(paragraphs), tables);
}
using Pages = std::pair<std::uint64_t, std::uint64_t>;
// The DocQuery fields are, in order, pages, search and section; these three helpers fill one each
// and leave the others unset.
DocQuery search(std::string text) { return DocQuery{std::nullopt, std::move(text), std::nullopt}; }
// The bounds go in as given, even reversed, which the page range cases rely on.
DocQuery pages(std::uint64_t a, std::uint64_t b) { return DocQuery{std::pair{a, b}, std::nullopt, std::nullopt}; }
DocQuery section(std::string text) { return DocQuery{std::nullopt, std::nullopt, std::move(text)}; }

// Twelve pages, one paragraph each, "texto de la página N".
PagedDocument twelve_pages() {
  std::vector<DocParagraph> paragraphs;
  // Page n holds exactly "texto n" and no paragraph is a heading, so the page total is 12 and a
  // search for "texto" hits each page.
  for (std::uint64_t page = 1; page <= 12; ++page)
    paragraphs.push_back({fmt::format("texto {}", page), page, false, 0});
  return pdf(std::move(paragraphs));
}

TEST(PageRange, ParsesNumbersOfTheText) {
  using Pair = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // The first two numbers found form the pair and later ones are ignored; a lone number fills both
  // ends. The order is kept, so 14-12 stays reversed here and is sorted only when rendering. A
  // dash is a separator, not a sign. The twenty nines don't fit in 64 bits and are skipped,
  // leaving 4 as the lone number.
  const std::vector<std::pair<std::string, Pair>> cases = {
      {"12-14", std::pair<std::uint64_t, std::uint64_t>{12, 14}},
      {"5", std::pair<std::uint64_t, std::uint64_t>{5, 5}},
      {"1,3,5", std::pair<std::uint64_t, std::uint64_t>{1, 3}},
      {"14-12", std::pair<std::uint64_t, std::uint64_t>{14, 12}},
      {"páginas 3 a 7", std::pair<std::uint64_t, std::uint64_t>{3, 7}},
      {"-3", std::pair<std::uint64_t, std::uint64_t>{3, 3}},
      {"99999999999999999999 y 4", std::pair<std::uint64_t, std::uint64_t>{4, 4}},
      {"intro", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_page_range(text), expected) << text;
}

TEST(Folding, AccentsAndSearchWords) {
  // Only lower-case vowels with grave, acute or diaeresis fold. The circumflex, ñ, ç and the
  // capital Á stay, so capitals match only if the text is lower-cased before folding.
  EXPECT_EQ(fold_accents("àáäèéëìíïòóöùúü âñçÁ"), "aaaeeeiiiooouuu âñçÁ");
  // A no-break space parts words like a plain one. "ñu" is kept while "ab" is dropped, though both
  // have two characters: in UTF-8 "ñu" takes three bytes.
  EXPECT_EQ(collect_search_words("de la  casa\u00A0ñu ab"), (std::vector<std::string>{"casa", "ñu"}));
}

TEST(Rendering, ChoiceOfAnswer) {
  const auto document = twelve_pages();
  struct Case {
    std::string label;
    DocQuery query;
    std::string start;
  };
  // Precedence is search, then pages, then section, then the whole text, and a blank search or
  // section counts as absent. The first row finds 12 places, not one, because "7" is too short to
  // be a search word and "texto" alone is matched.
  const std::vector<Case> cases = {
      {"search beats pages", DocQuery{Pages{3, 3}, "texto 7", "x"}, "\"texto 7\" aparece en 12 lugar(es) del PDF:"},
      {"blank search gives pages", DocQuery{Pages{3, 3}, "  ", std::nullopt}, "página 3 a 3 de 12:\ntexto 3"},
      {"pages beat section", DocQuery{Pages{2, 2}, std::nullopt, "texto"}, "página 2 a 2 de 12:"},
      {"blank section gives the whole text", DocQuery{std::nullopt, std::nullopt, " "}, "\n## página 1\ntexto 1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(render_paged_document(document, c.query, "doc.pdf", 30000).starts_with(c.start)) << c.label;
  }
}

TEST(Rendering, SearchHitsMissesAndFolding) {
  const auto document = word({{"Una canción de cuna", 1, false, 0},
                              {"el niño juega", 2, false, 0},
                              {"de la sierra", 2, false, 0},
                              {"casa grande", 3, false, 0}});
  struct Case {
    std::string query;
    std::string answer;
  };
  // Case and accents are ignored, yet "nino" misses "niño" because ñ is not folded. "de la" has no
  // word long enough, so it is sought as a phrase; in " de la casa " only "casa" counts, which is
  // why "de la sierra" is no hit. The query is echoed untouched, spaces included.
  const std::vector<Case> cases = {
      {"CANCION", "\"CANCION\" aparece en 1 lugar(es) del Word:\n- página aprox. 1: Una canción de cuna"},
      {"Canción", "\"Canción\" aparece en 1 lugar(es) del Word:\n- página aprox. 1: Una canción de cuna"},
      {"nino", "busqué \"nino\" en todo el Word (3 páginas) y no aparece. probá con otra palabra."},
      {"de la", "\"de la\" aparece en 1 lugar(es) del Word:\n- página aprox. 2: de la sierra"},
      {" de la casa ", "\" de la casa \" aparece en 1 lugar(es) del Word:\n- página aprox. 3: casa grande"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_paged_document(document, search(c.query), "x", 30000), c.answer);
  // With no paragraphs the page total is 0 and the answer is the ordinary miss.
  EXPECT_EQ(render_paged_document(word({}), search("algo"), "x", 30000),
            "busqué \"algo\" en todo el Word (0 páginas) y no aparece. probá con otra palabra.");
}

TEST(Rendering, SnippetWindowAroundTheMatch) {
  struct Case {
    std::size_t before;
    std::size_t after;
    std::string expected_prefix;
    bool trailing_ellipsis;
  };
  // The window holds up to 140 characters before the match and 220 after it. An ellipsis appears
  // only on a side where something was cut, so one character over either limit adds it.
  const std::vector<Case> cases = {
      {140, 220, "", false},
      {141, 220, "…", false},
      {0, 221, "", true},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.before, 'a') + "plazo" + std::string(c.after, 'b');
    const auto answer = render_paged_document(pdf({{text, 1, false, 0}}), search("plazo"), "x", 30000);
    const std::string line = answer.substr(answer.find("- página 1: ") + std::string("- página 1: ").size());
    const std::string start = c.before > 140 ? std::string(140, 'a') : std::string(c.before, 'a');
    EXPECT_EQ(line, c.expected_prefix + start + "plazo" + std::string(220, 'b') + (c.trailing_ellipsis ? "…" : ""))
        << c.before << "/" << c.after;
  }
  // Lower-casing that lengthens the text keeps the window inside the paragraph.
  std::string capitals;
  // With 200 of these letters and a space before the match, the start must be cut; the 140
  // characters kept are 139 letters and the space.
  for (int i = 0; i < 200; ++i) capitals += "İ";
  const auto answer = render_paged_document(pdf({{capitals + " plazo", 1, false, 0}}), search("plazo"), "x", 30000);
  EXPECT_TRUE(answer.starts_with("\"plazo\" aparece en 1 lugar(es) del PDF:\n- página 1: …"));
  // The window is placed in the paragraph's own characters: the 140 before
  // the match, however long their lower case is.
  std::string kept;
  for (int i = 0; i < 139; ++i) kept += "İ";
  EXPECT_EQ(answer, "\"plazo\" aparece en 1 lugar(es) del PDF:\n- página 1: …" + kept + " plazo");
  // Two characters and a space precede the match, so nothing is cut and neither side gets an
  // ellipsis, even though lower-casing shifts the offsets.
  const auto inside = render_paged_document(pdf({{"Dİ plazo y más", 1, false, 0}}), search("plazo"), "x", 30000);
  EXPECT_EQ(inside, "\"plazo\" aparece en 1 lugar(es) del PDF:\n- página 1: Dİ plazo y más");
}

TEST(Rendering, SearchReadsTheTablesAndNamesTheirNumbers) {
  // A table carries no page of its own here; the page in its hit line is that of the paragraph
  // holding its "[tabla N]" placeholder.
  PagedDocument document = word(
      {{"Informe anual", 1, true, 1}, {"[tabla 1]", 1, false, 0}, {"Cierre", 2, false, 0}, {"[tabla 2]", 2, false, 0}});
  // Each row is searched as one line with its cells joined by " | ", so a hit shows the whole row.
  // "Gómez" and "gomez" both match after folding.
  document.tables = {CellGrid({{SheetCell::text("Nombre"), SheetCell::text("DNI")},
                               {SheetCell::text("Gómez Pérez"), SheetCell::number(123)}}),
                     CellGrid({{SheetCell::text("Total"), SheetCell::text("gomez")}})};
  EXPECT_EQ(render_paged_document(document, search("gomez"), "x", 30000),
            "\"gomez\" aparece en 2 lugar(es) del Word:\n"
            "- página aprox. 1, tabla 1: Gómez Pérez | 123\n"
            "- página aprox. 2, tabla 2: Total | gomez");
  // The placeholders are text like any other, as before.
  EXPECT_TRUE(render_paged_document(document, search("tabla 2"), "x", 30000).starts_with("\"tabla 2\" aparece en 2"));
  EXPECT_TRUE(render_paged_document(document, search("ausente"), "x", 30000).starts_with("busqué \"ausente\""));
}

TEST(Rendering, AtMostTwentyFiveHitLines) {
  for (const std::size_t hits : {25u, 26u}) {
    std::vector<DocParagraph> paragraphs;
    for (std::size_t i = 0; i < hits; ++i) paragraphs.push_back({"plazo", i + 1, false, 0});
    const auto answer = render_paged_document(pdf(paragraphs), search("plazo"), "x", 30000);
    // The header has no line feed before it and each hit adds one, giving 25. With 26 hits the
    // last is replaced by the closing note, which adds the 26th line feed.
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), hits == 25 ? 25 : 26);
    EXPECT_EQ(answer.ends_with("\n(y 1 más: buscá algo más preciso o pedí esas páginas)"), hits == 26);
  }
}

TEST(Rendering, PageRanges) {
  const auto document = twelve_pages();
  // Reversed bounds are sorted, and the upper one is printed as asked even past the end; the text
  // simply stops at page 12.
  EXPECT_TRUE(render_paged_document(document, pages(15, 3), "x", 30000)
                  .starts_with("página 3 a 15 de 12:\ntexto 3\ntexto 4\n"));
  EXPECT_TRUE(render_paged_document(document, pages(15, 3), "x", 30000).ends_with("texto 12"));
  EXPECT_EQ(render_paged_document(document, pages(15, 20), "x", 30000),
            "el PDF tiene 12 páginas: no existe la página 15");
  // No paragraph lies on page 2, so asking for it alone gives the "no existe" answer although the
  // total, taken from the last paragraph, is 3.
  const auto estimated = word({{"a", 1, false, 0}, {"b", 3, false, 0}});
  EXPECT_EQ(render_paged_document(estimated, pages(2, 2), "x", 30000),
            "el Word tiene 3 páginas: no existe la página aprox. 2");
  EXPECT_EQ(render_paged_document(estimated, pages(3, 5), "x", 30000), "página aprox. 3 a 5 de 3:\nb");
}

TEST(Rendering, Sections) {
  const auto document = word({{"INTRODUCCIÓN", 1, true, 1},
                              {"Capítulo 10", 1, true, 2},
                              {"texto", 1, false, 0},
                              {"4.1 Sub", 2, true, 3},
                              {"más", 2, false, 0},
                              {"Capítulo 1", 3, true, 2},
                              {"final", 4, false, 0}});
  // The trimmed, folded query is matched as part of a heading and the first match wins, so
  // "capitulo 1" picks "Capítulo 10". The section runs until a heading of the same or a higher
  // rank: "4.1 Sub" (level 3) stays inside, "Capítulo 1" (level 2) ends it.
  EXPECT_EQ(render_paged_document(document, section(" capitulo 1 "), "x", 30000),
            "sección \"Capítulo 10\" (página aprox. 1 a 2):\nCapítulo 10\ntexto\n4.1 Sub\nmás");
  EXPECT_EQ(render_paged_document(document, section("capítulo 1"), "x", 30000).find("final"), std::string::npos);
  EXPECT_TRUE(render_paged_document(document, section("introducción"), "x", 30000)
                  .starts_with("sección \"INTRODUCCIÓN\" (página aprox. 1 a 4):\nINTRODUCCIÓN\nCapítulo 10"));
  EXPECT_EQ(render_paged_document(document, section(" Nada "), "x", 30000),
            "no encontré una sección \" Nada \". los títulos están en el índice del documento.");

  // A section of up to 20000 characters is given whole; one more and it is cut to its first 12000,
  // plus a note naming its last page. Lengths are in characters: "Título X" counts as 8 though it
  // takes 9 bytes.
  for (const std::size_t body : {20000u, 20001u}) {
    // Heading "Título X" (8 characters) and a line feed, then the rest.
    const std::string rest(body - 9, 'z');
    const auto answer =
        render_paged_document(pdf({{"Título X", 1, true, 1}, {rest, 2, false, 0}}), section("título x"), "x", 30000);
    const std::string header = "sección \"Título X\" (página 1 a 2):\n";
    if (body == 20000) {
      EXPECT_EQ(answer, header + "Título X\n" + rest);
    } else {
      // Heading and line feed use 9 of the 12000 characters, leaving 11991 of the body.
      EXPECT_EQ(answer, header + "Título X\n" + std::string(12000 - 9, 'z') +
                            "\n\n(la sección sigue hasta la página 2: buscá lo puntual o pedí páginas)");
    }
  }
}

TEST(Rendering, WholeTextWithinTheBudgetElseTheMap) {
  // Pages 1 and 3 have no paragraphs and get no "## página" heading. The Word cases below print no
  // page headings at all.
  const auto first_empty = pdf({{"uno", 2, false, 0}, {"dos", 2, false, 0}, {"tres", 4, false, 0}});
  EXPECT_EQ(render_paged_document(first_empty, {}, "a.pdf", 30000), "\n## página 2\nuno\ndos\n\n## página 4\ntres\n");
  EXPECT_EQ(render_paged_document(word({{"uno", 1, false, 0}}, 2), {}, "a.docx", 30000),
            "uno\n\n(tiene 2 tabla(s): para revisarlas a fondo usá [CHECK:a.docx])");
  // The table note appears even when there is no text.
  EXPECT_EQ(render_paged_document(word({}, 1), {}, "a.docx", 30000),
            "\n(tiene 1 tabla(s): para revisarlas a fondo usá [CHECK:a.docx])");

  // Budget edges: "ññ…\n" of exactly 100 characters.
  std::string text;
  // 99 letters and the closing line feed make 100 characters but 199 bytes, so a budget counted in
  // bytes would fail the first check.
  for (int i = 0; i < 99; ++i) text += "ñ";
  const auto document = word({{text, 1, false, 0}});
  EXPECT_EQ(render_paged_document(document, {}, "a", 100), text + "\n");
  EXPECT_TRUE(render_paged_document(document, {}, "a", 99).starts_with("Word de 1 páginas (aprox.) y 1 palabras."));
}

TEST(Rendering, MapOfALongDocument) {
  const std::string long_text(3000, 'w');
  // The words add up to 9: two in each of the three headings, and three in the last paragraph,
  // whose 3000 letters are one word. That paragraph also pushes the text past the budget of 1000.
  const auto document = word({{"INFORME ANUAL", 1, true, 1},
                              {"1.1 Objetivos", 2, true, 3},
                              {"Capítulo 2", 5, true, 2},
                              {long_text + " dos tres", 41, false, 0}},
                             2);
  // Index lines are indented two spaces per level below the first. The opening extract is 2500
  // characters, of which the headings and their line feeds take 14 + 14 + 11 = 39.
  const std::string expected =
      "Word de 41 páginas (aprox.) y 9 palabras. es muy largo para leerlo entero: lo recorrí en la compu y este es su "
      "mapa.\n"
      "\níndice:\n- INFORME ANUAL (página 1)\n    - 1.1 Objetivos (página 2)\n  - Capítulo 2 (página 5)\n"
      "\ntiene 2 tabla(s): para revisarlas (vacíos, errores, totales) usá [CHECK:informe.docx].\n"
      "\ncomienzo:\nINFORME ANUAL\n1.1 Objetivos\nCapítulo 2\n" +
      long_text.substr(0, 2500 - 39) +
      "\n"
      "\npara seguir, pedí solo lo que necesitás: [READ:informe.docx|buscar palabra o frase], "
      "[READ:informe.docx|páginas 12-14] o [READ:informe.docx|sección nombre del título].";
  EXPECT_EQ(render_paged_document(document, {}, "informe.docx", 1000), expected);

  // Without headings the index block is left out, and a PDF's page count carries no "(aprox.)".
  const auto no_headings = pdf({{long_text, 1, false, 0}});
  const auto map = render_paged_document(no_headings, {}, "a.pdf", 1000);
  EXPECT_EQ(map.find("índice"), std::string::npos);
  EXPECT_TRUE(map.starts_with("PDF de 1 páginas y 1 palabras."));
}

TEST(Rendering, IndexCutOffs) {
  struct Case {
    std::string label;
    std::vector<std::uint8_t> levels;
    std::string kind;
    std::size_t index_lines;
    std::string note;
  };
  std::vector<std::uint8_t> mixed(80, 2);
  mixed.push_back(3);
  // The index holds at most 80 lines. When deeper levels overflow it they are dropped and counted
  // in a note; 81 titles of level 1 are cut to 80 with the rest counted. Slide titles, all level
  // 2, give no index at all beyond 80.
  const std::vector<Case> cases = {
      {"80 of level 2 and one of 3", mixed, "Word", 80, "hay 1 subtítulos más"},
      {"81 of level 1", std::vector<std::uint8_t>(81, 1), "Word", 80, "  (y 1 títulos más)\n"},
      {"slide titles are level 2", std::vector<std::uint8_t>(5, 2), "PowerPoint", 5, "\n  - T"},
      {"more than 80 slide titles", std::vector<std::uint8_t>(81, 2), "PowerPoint", 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<DocParagraph> paragraphs;
    for (std::size_t i = 0; i < c.levels.size(); ++i)
      paragraphs.push_back({fmt::format("T{}", i), i + 1, true, c.levels[i]});
    // 40000 characters exceed the budget of 30000, which forces the map instead of the whole text.
    paragraphs.push_back({std::string(40000, 'x'), 200, false, 0});
    const auto document = make(c.kind, c.kind == "Word" ? "página aprox." : "diapositiva", paragraphs);
    const auto map = render_paged_document(document, {}, "d", 30000);
    const auto start = map.find("índice");
    if (c.index_lines == 0) {
      EXPECT_EQ(start, std::string::npos) << c.label;
      continue;
    }
    // Stops the test here on failure, since substr would throw if given npos as its start.
    ASSERT_NE(start, std::string::npos) << c.label;
    const auto block = map.substr(start, map.find("\ncomienzo:") - start);
    // Each index line has one opening parenthesis, before its page, and the titles have none. The
    // parentheses that open the notes are taken off, each comparison counting as 0 or 1.
    EXPECT_EQ(static_cast<std::size_t>(std::count(block.begin(), block.end(), '(')) -
                  (block.find("(y ") != std::string::npos) - (block.find("(los") != std::string::npos),
              c.index_lines)
        << c.label;
    EXPECT_NE(block.find(c.note), std::string::npos) << c.label << "\n" << block;
  }
}

}  // namespace
}  // namespace velko
