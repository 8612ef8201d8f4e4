/*
 * Exercises the path from Word, PowerPoint and PDF files to one common list of paragraphs, each
 * with a page, a heading flag and a level, and on to the text a reader gets. The first tests feed
 * markup straight to the scanners; later ones write small files to a scratch folder and load them
 * by path. PDF reading is compared across its routes: one worker or several, whole or by page
 * range, in this process or through a child process. These routes must agree, so a change to one
 * has to be matched in the others. The last tests cover files that cannot be read.
 */
#include "documents/paged_loading.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "common/zip/zip_fixture.hpp"
#include "common/zip/zip_reader.hpp"
#include "documents/document_fixtures.hpp"
#include "documents/document_reading.hpp"
#include "documents/paged_rendering.hpp"
#include "documents/pdf_fixture.hpp"
#include "documents/pdf_text.hpp"
#include "platform/linux/isolated_work_linux.hpp"
#include "support/child_run.hpp"

namespace velko {
namespace {

using namespace velko::testing;

TEST(WordScan, RunsTabsBreaksEntitiesAndHiddenText) {
  struct Case {
    std::string label;
    std::string inner;
    std::vector<std::string> texts;
  };
  // Entities are decoded in a single pass, so "&amp;lt;" ends as "&lt;" and not as "<", and
  // numeric ones such as "&#233;" stay as written. A break adds no space while a tab does. The end
  // of the inner text box paragraph closes the text gathered so far, which is why "antes" and
  // "caja" come out joined and "después" stands alone.
  const std::vector<Case> cases = {
      {"tab between runs", "<w:p>" + word_run("A") + "<w:r><w:tab/></w:r>" + word_run("B") + "</w:p>", {"A B"}},
      {"break joins runs", "<w:p>" + word_run("A") + "<w:r><w:br/></w:r>" + word_run("B") + "</w:p>", {"AB"}},
      {"entities",
       word_paragraph("x &lt; y &amp;lt; z &quot;q&quot; &apos;s&apos; &#233;"),
       {"x < y &lt; z \"q\" 's' &#233;"}},
      {"deleted text and field codes",
       "<w:p>" + word_run("Hola") +
           "<w:del><w:r><w:delText>borrado</w:delText></w:r></w:del>"
           "<w:r><w:instrText>PAGE</w:instrText></w:r></w:p>",
       {"Hola"}},
      {"self-closing w:t takes no text", "<w:p><w:r><w:t/>perdido</w:r>" + word_run("sigue") + "</w:p>", {"sigue"}},
      {"white space runs collapse", word_paragraph("  uno \t dos\n tres  "), {"uno dos tres"}},
      {"empty paragraphs give nothing", "<w:p></w:p>" + word_paragraph("   ") + word_paragraph("x"), {"x"}},
      {"nested paragraph in a text box",
       "<w:p>" + word_run("antes") + "<w:r><w:txbxContent>" + word_paragraph("caja") + "</w:txbxContent></w:r>" +
           word_run("después") + "</w:p>",
       {"antescaja", "después"}},
      {"unclosed tag ends the scan", word_paragraph("uno") + "<w:p>" + word_run("dos") + "</w:p", {"uno"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts_of(scan_word_document(word_body(c.inner))), c.texts) << c.label;
  }
}

// The style name gives the level through its digits, and a heading style without digits gives 1.
// "Heading0" keeps 0, while 300 does not fit the 8-bit level and falls back to 1. The unstyled
// second paragraph shows that a style ends with its own paragraph.
TEST(WordScan, ParagraphStylesMakeHeadings) {
  struct Case {
    std::string style;
    bool heading;
    std::uint8_t level;
  };
  // The text itself is no heading by its wording, so only the style decides.
  const std::vector<Case> cases = {
      {"Heading2", true, 2}, {"Ttulo3", true, 3},    {"Title", true, 1},    {"Ttulo", true, 1},
      {"Titulo", true, 1},   {"Heading", true, 1},   {"Heading0", true, 0}, {"Heading300", true, 1},
      {"Título1", true, 1},  {"Subtitle", false, 0}, {"Normal", false, 0},  {"ListParagraph", false, 0},
  };
  for (const auto& c : cases) {
    const auto document = scan_word_document(
        word_body(styled_paragraph(c.style, "texto común aquí") + word_paragraph("después sin estilo")));
    ASSERT_EQ(document.paragraphs.size(), 2u) << c.style;
    EXPECT_EQ(document.paragraphs[0].heading, c.heading) << c.style;
    // The level is compared for headings only; for other paragraphs this test leaves it open.
    if (c.heading) {
      EXPECT_EQ(document.paragraphs[0].level, c.level) << c.style;
    }
    EXPECT_FALSE(document.paragraphs[1].heading) << c.style;
  }
  // An empty styled paragraph passes its style to nobody; wording still counts.
  const auto document = scan_word_document(
      word_body(styled_paragraph("Heading1", "") + word_paragraph("texto normal") + word_paragraph("CAPÍTULO 3")));
  ASSERT_EQ(document.paragraphs.size(), 2u);
  EXPECT_FALSE(document.paragraphs[0].heading);
  EXPECT_TRUE(document.paragraphs[1].heading);
  EXPECT_EQ(document.paragraphs[1].level, 2);
}

// The page is the running total of text bytes, the paragraph's own included, divided by 3000, plus
// one. For sizes 1000, 2500 and 100 the totals are 1000, 3500 and 3600, giving pages 1, 2 and 2. A
// total of 2999 is still page 1 and 3000 is already page 2.
TEST(WordScan, EstimatesPagesFromBodyBytes) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::vector<std::uint64_t> pages;
  };
  const std::vector<Case> cases = {
      {{1000, 2500, 100}, {1, 2, 2}},
      {{3000}, {2}},
      {{2999}, {1}},
      {{7000, 10}, {3, 3}},
  };
  for (const auto& c : cases) {
    std::string inner;
    for (const auto size : c.sizes) inner += word_paragraph(std::string(size, 'x'));
    const auto document = scan_word_document(word_body(inner));
    std::vector<std::uint64_t> pages;
    for (const auto& p : document.paragraphs) pages.push_back(p.page);
    EXPECT_EQ(pages, c.pages);
  }
  // "página" counts its 7 bytes.
  const auto accented =
      scan_word_document(word_body(word_paragraph(std::string(2993, 'x')) + word_paragraph("página")));
  EXPECT_EQ(accented.paragraphs[1].page, 2u);
}

TEST(WordScan, TablesBecomeGridsAndMarkers) {
  // The row has three cells: two paragraphs that are joined by a space, one of blanks, and one
  // with no paragraph at all. The last two both become empty cells, so the columns keep their
  // places.
  const std::string row1 = "<w:tr>" + word_cell(word_paragraph("a") + word_paragraph("b")) +
                           word_cell(word_paragraph("  ")) + word_cell("") + "</w:tr>";
  // A table inside a cell adds its text to that cell and gets neither a grid nor a marker of its
  // own.
  const std::string nested = "<w:tbl><w:tr>" + word_cell(word_paragraph("interna")) + "</w:tr></w:tbl>";
  const std::string row2 = "<w:tr>" + word_cell(word_paragraph("fuera") + nested + word_paragraph("fin")) + "</w:tr>";
  const std::string big(2900, 'y');
  const auto document =
      scan_word_document(word_body(word_paragraph("uno") + word_paragraph(big) + "<w:tbl><w:tblPr/></w:tbl>" +
                                   "<w:tbl>" + row1 + row2 + "</w:tbl>" + word_paragraph("último")));
  // The table without rows leaves no marker and uses up no number, so the real table is number 1.
  // Markers and grids have to stay in step for a marker to lead to its table.
  EXPECT_EQ(texts_of(document), (std::vector<std::string>{"uno", big, "[tabla 1]", "último"}));
  EXPECT_EQ(document.paragraphs[2].page, 1u);  // 2903 bytes of text before it
  EXPECT_FALSE(document.paragraphs[2].heading);
  ASSERT_EQ(document.tables.size(), 1u);
  // Rows keep their own lengths: three cells in the first, one in the second, with no padding.
  const CellGrid expected{
      {{SheetCell::text("a b"), SheetCell::empty(), SheetCell::empty()}, {SheetCell::text("fuera interna fin")}}, 0, 0};
  EXPECT_EQ(document.tables[0], expected);
  EXPECT_EQ(document.paragraphs[3].page, 1u);  // table text does not count

  // Tables that touch, with no paragraph between them, still get separate markers in order.
  const auto only_tables = scan_word_document(word_body("<w:tbl>" + row1 + "</w:tbl><w:tbl>" + row1 + "</w:tbl>"));
  EXPECT_EQ(texts_of(only_tables), (std::vector<std::string>{"[tabla 1]", "[tabla 2]"}));
}

// The digits of a name are joined into one number, so "a1b2" gives 12. Names without digits and
// numbers above the 32-bit maximum both give 0, while 4294967295 itself still fits.
TEST(SlideEntries, SortByTheNumberInTheirName) {
  struct Case {
    std::string name;
    std::uint32_t number;
  };
  for (const auto& c : std::vector<Case>{{"ppt/slides/slide12.xml", 12},
                                         {"a1b2", 12},
                                         {"none", 0},
                                         {"ppt/slides/slide99999999999.xml", 0},
                                         {"s4294967295", 4294967295u}}) {
    EXPECT_EQ(number_in_name(c.name), c.number) << c.name;
  }
  // The match is on the exact folder and is case-sensitive; relationship files and layouts also
  // end in a slide-like name and must stay out, or they would be counted as slides.
  EXPECT_TRUE(is_slide_entry("ppt/slides/slide1.xml"));
  EXPECT_FALSE(is_slide_entry("ppt/slides/_rels/slide1.xml.rels"));
  EXPECT_FALSE(is_slide_entry("ppt/slideLayouts/slideLayout1.xml"));
  EXPECT_FALSE(is_slide_entry("PPT/slides/slide1.xml"));
  std::vector<std::string> names = {"ppt/slides/slide10.xml", "ppt/slides/slideB.xml", "ppt/slides/slide2.xml",
                                    "ppt/slides/slideA.xml", "ppt/slides/slide1.xml"};
  // The order is numeric, so 2 comes before 10. Names that tie at 0 keep the order they came in,
  // which is why "slideB" stays ahead of "slideA"; an unstable sort could swap them.
  sort_by_number_in_name(names);
  EXPECT_EQ(names, (std::vector<std::string>{"ppt/slides/slideB.xml", "ppt/slides/slideA.xml", "ppt/slides/slide1.xml",
                                             "ppt/slides/slide2.xml", "ppt/slides/slide10.xml"}));
}

// Unlike in the Word scan, a break here becomes a space. A blank paragraph is dropped, and so is
// one that is never closed.
TEST(SlideScan, ParagraphsBreaksAndTabs) {
  EXPECT_EQ(scan_slide_paragraphs("<a:p><a:r><a:t>uno</a:t></a:r><a:br/><a:r><a:t>dos&amp;tres</a:t></a:r></a:p>"
                                  "<a:p> </a:p><a:p><a:t>a</a:t><w:tab/><a:t>b</a:t></a:p><a:p>sin cierre"),
            (std::vector<std::string>{"uno dos&tres", "a b"}));
}

TEST(PagedLoading, PresentationSlidesInNumberOrderWithEmptySlides) {
  ScratchFolder folder;
  const auto path = folder.write(
      "Guion.PPTX", build_zip({
                        {.name = "ppt/slides/slide1.xml", .data = slide_xml({"Ventas 2024", "Crecimiento"})},
                        {.name = "ppt/slides/slide10.xml", .data = slide_xml({"Cierre"})},
                        {.name = "ppt/notesSlides/notesSlide1.xml", .data = slide_xml({"nota"})},
                        {.name = "ppt/slides/slide2.xml", .data = slide_xml({})},
                    }));
  // Slides are numbered by their place in the sorted list, not by their file name: slide10.xml is
  // the third slide, hence "Cierre" on 3. The empty slide 2 gives no paragraph but keeps its
  // number, and the notes are left out. The upper-case extension is accepted too.
  const auto document = load_paged_document(path);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->kind, "PowerPoint");
  EXPECT_EQ(document->unit, "diapositiva");
  const std::vector<DocParagraph> expected = {
      {"Ventas 2024", 1, true, 2}, {"Crecimiento", 1, false, 2}, {"Cierre", 3, true, 2}};
  EXPECT_EQ(document->paragraphs, expected);
  EXPECT_TRUE(document->tables.empty());
}

TEST(PagedLoading, PdfLinesRunningLinesAndEmptyPages) {
  ScratchFolder folder;
  const auto path =
      folder.write("informe.pdf", build_pdf({
                                      {"CONTRATO MARCO", "ACME SOCIEDAD ANONIMA", "ANEXO DOS", "texto uno"},
                                      {},
                                      {"ACME SOCIEDAD ANONIMA", "ANEXO DOS", "4.1 Alcance"},
                                      {"ACME SOCIEDAD ANONIMA", "fin del texto"},
                                  }));
  const auto document = load_paged_document(path);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->kind, "PDF");
  EXPECT_EQ(document->unit, "página");
  // "ACME SOCIEDAD ANONIMA" would be a heading by its capitals, but it repeats on three pages and
  // is treated as a running line: the text stays and the heading flag goes. "ANEXO DOS" is on two
  // pages only and remains a heading. Page 2 is empty, so the numbers go from 1 to 3.
  const std::vector<DocParagraph> expected = {
      {"CONTRATO MARCO", 1, true, 1}, {"ACME SOCIEDAD ANONIMA", 1, false, 0}, {"ANEXO DOS", 1, true, 2},
      {"texto uno", 1, false, 0},     {"ACME SOCIEDAD ANONIMA", 3, false, 0}, {"ANEXO DOS", 3, true, 2},
      {"4.1 Alcance", 3, true, 3},    {"ACME SOCIEDAD ANONIMA", 4, false, 0}, {"fin del texto", 4, false, 0},
  };
  EXPECT_EQ(document->paragraphs, expected);
}

// Pages of varied length, with blank pages among them and at the end, and
// lines that repeat on every page.
std::string long_pdf(std::size_t pages, std::size_t last_with_text) {
  std::vector<std::vector<std::string>> texts(pages);
  for (std::size_t page = 1; page <= last_with_text; ++page) {
    if (page % 7 == 0) continue;
    texts[page - 1].push_back(fmt::format("{} CAPITULO {}", page, page));
    // The product is taken left to right, (page % 5) * 3, so a page gets from 0 to 12 extra lines:
    // page 9 gets 12 and page 10 gets none. Uneven pages make a mix-up in the order of results
    // show.
    for (std::size_t line = 0; line < page % 5 * 3; ++line) texts[page - 1].push_back(fmt::format("linea {}", line));
    texts[page - 1].push_back("ACME SOCIEDAD ANONIMA");
  }
  return build_pdf(texts);
}

TEST(PdfText, PagesReadInParallelMatchOneThread) {
  const std::string bytes = long_pdf(70, 66);
  // The reading by one worker in this process is the reference for the other readings below, blank
  // pages included.
  const auto alone = pdf_page_texts(bytes, nullptr, 1);
  ASSERT_TRUE(alone) << alone.error();
  ASSERT_EQ(alone->size(), 70u);
  EXPECT_EQ(pdf_page_texts(bytes, nullptr, kMaxPdfWorkers), alone);
  const auto child = make_child_process_work();
  EXPECT_EQ(pdf_page_texts(bytes, child.get(), kMaxPdfWorkers), alone);
  // A failure must read the same however many workers were asked for, so the two messages are
  // compared with each other and not with a fixed text.
  EXPECT_EQ(pdf_page_texts("no es un pdf", nullptr, kMaxPdfWorkers).error(),
            pdf_page_texts("no es un pdf", nullptr, 1).error());
  // Workers whose work apart dies are followed by one worker alone.
  class DiesOnce final : public IsolatedWork {
   public:
    std::expected<std::string, IsolationFailure> run(const std::function<std::string()>& job,
                                                     const IsolationLimits&) override {
      // Only the first call fails; later ones run the job here, in this process, so the second
      // attempt returns real page texts.
      if (runs++ == 0) return std::unexpected(IsolationFailure::failed);
      return job();
    }
    int runs = 0;
  } dies_once;
  EXPECT_EQ(pdf_page_texts(bytes, &dies_once, kMaxPdfWorkers), alone);
  // Two calls in all: the attempt that failed and the single retry. A higher count would mean that
  // the fallback itself was repeated.
  EXPECT_EQ(dies_once.runs, 2);
}

// Reading a range may skip work, but its answer must equal the one rendered from the whole
// document. The documents have blank pages at the end, because the total and the repeated lines
// must not depend on which pages were read.
TEST(PdfText, PageRangesAnswerAsTheWholeDocumentWould) {
  ScratchFolder folder;
  struct Document {
    std::string name;
    std::string bytes;
  };
  const std::vector<Document> documents = {
      {"trailing_blank.pdf", long_pdf(40, 37)},
      {"text_only_early.pdf", long_pdf(20, 5)},
      {"blank.pdf", build_pdf({{}, {}, {}})},
  };
  const auto child = make_child_process_work();
  for (const auto& d : documents) {
    const auto path = folder.write(d.name, d.bytes);
    const auto whole = load_paged_document(path);
    ASSERT_TRUE(whole) << whole.error();
    // The ranges include reversed ends, page 0, the blank page 7, spans that run past the last
    // page and spans wholly beyond it.
    for (const std::string range :
         {"12-14", "14-12", "3", "0-2", "0", "7", "36-45", "38-40", "41", "60-70", "1-1000"}) {
      const std::string expected =
          render_paged_document(*whole, DocQuery{.pages = parse_page_range(range)}, "x", kReadBudget);
      const ReadFileRequest request{.path = "x", .pages = range};
      EXPECT_EQ(read_resolved_file(path, request), expected) << d.name << " " << range;
      EXPECT_EQ(read_resolved_file(path, request, child.get()), expected) << d.name << " " << range;
    }
  }
  const auto path = folder.path() / "trailing_blank.pdf";
  // The loop compares two computed texts, which could be wrong in the same way, so one answer is
  // fixed literally. The reversed "14-12" is put in order, and page 12 opens with its own number.
  EXPECT_TRUE(read_resolved_file(path, {.path = "x", .pages = "14-12"})->starts_with("página 12 a 14 de 40:\n12 "));
}

TEST(PdfText, ThePageCountIsTheDocumentsWithPagesWithoutTextAmongThem) {
  // Pages without text are there and empty; the count is the file's own,
  // whether the pages are read whole or by a range, here or by the helper.
  ScratchFolder folder;
  const auto six = folder.write("seis.pdf", build_pdf({{"uno"}, {"dos"}, {}, {"cuatro"}, {}, {}}));
  const auto blank = folder.write("dos_en_blanco.pdf", build_pdf({{}, {}}));
  const std::string no_text = "el PDF tiene 2 páginas y ninguna tiene texto: pueden ser imágenes escaneadas";
  // A range that starts within the file is answered even when it runs past the end, and repeats
  // the end as asked: "6 a 9 de 6". One that starts beyond the end is told the page does not
  // exist, even when the whole file is blank. A whole reading skips blank pages, so its titles go
  // 1, 2, 4.
  const std::vector<std::tuple<std::filesystem::path, std::optional<std::string>, std::string>> cases = {
      {six, "1-2", "página 1 a 2 de 6:\nuno\ndos"},
      {six, "2-5", "página 2 a 5 de 6:\ndos\ncuatro"},
      {six, "3", "página 3 a 3 de 6: ninguna tiene texto"},
      {six, "5-6", "página 5 a 6 de 6: ninguna tiene texto"},
      {six, "6-9", "página 6 a 9 de 6: ninguna tiene texto"},
      {six, "7", "el PDF tiene 6 páginas: no existe la página 7"},
      {six, std::nullopt, "\n## página 1\nuno\n\n## página 2\ndos\n\n## página 4\ncuatro\n"},
      {blank, "1", no_text},
      {blank, "1-2", no_text},
      {blank, "3", "el PDF tiene 2 páginas: no existe la página 3"},
      {blank, std::nullopt, no_text},
  };
  // Puts text and failure into one string. The prefix matters: the expected texts lack it, so the
  // messages about missing pages or missing text must arrive as answers and not as errors.
  const auto answer = [](const std::expected<std::string, std::string>& read) {
    return read ? *read : "error: " + read.error();
  };
  const auto child = make_child_process_work();
  for (const auto& [path, range, expected] : cases) {
    const ReadFileRequest request{.path = "x", .pages = range};
    EXPECT_EQ(answer(read_resolved_file(path, request)), expected) << path << " " << range.value_or("whole");
    EXPECT_EQ(answer(read_resolved_file(path, request, child.get())), expected)
        << path << " " << range.value_or("whole");
  }
  const ReadFileRequest search{.path = "x", .search = "nada"};
  // A search that finds nothing names the full page count, blank pages included. In a file without
  // any text, the message about the missing text takes precedence over the search.
  EXPECT_EQ(answer(read_resolved_file(six, search)),
            "busqué \"nada\" en todo el PDF (6 páginas) y no aparece. probá con otra palabra.");
  EXPECT_EQ(answer(read_resolved_file(blank, search)), no_text);
}

// A file read whole and by a range of pages, in this process and by the
// helper kept serving it.
std::vector<std::pair<std::string, std::expected<std::string, std::string>>> every_reading(
    const std::filesystem::path& path, const std::string& pages) {
  // Both helper readings share this one object, so the range is read by a helper that has already
  // served the whole file. The list is evaluated in order, and the results own their text, so they
  // outlast the helper.
  const auto child = make_child_process_work();
  const ReadFileRequest whole{};
  const ReadFileRequest some{.path = "x", .pages = pages};
  return {{"whole in process", read_resolved_file(path, whole)},
          {"range in process", read_resolved_file(path, some)},
          {"whole by the serving helper", read_resolved_file(path, whole, child.get())},
          {"range by the serving helper", read_resolved_file(path, some, child.get())}};
}

TEST(PdfText, ACharacterMappedToNulIsDroppedAndTheRestOfThePageKept) {
  ScratchFolder folder;
  // "~" stands for U+0000 followed by "x".
  const auto path =
      folder.write("nulo.pdf", pdf_of_line_pages({{{"antes del cero ~ despues del cero", "otro parrafo entero"}, ""}},
                                                 to_unicode_map("7E", "00000078")));
  for (const auto& [how, text] : every_reading(path, "1")) {
    ASSERT_TRUE(text) << how << ": " << text.error();
    EXPECT_NE(text->find("antes del cero x despues del cero\notro parrafo entero"), std::string::npos)
        << how << ": " << *text;
    // A NUL left in the text could end it early for code that reads it as a C string, so its
    // absence is checked apart from the words around it.
    EXPECT_EQ(text->find('\0'), std::string::npos) << how;
  }
  // Bytes without a file go to a helper started for the one read.
  const auto pages = pdf_page_texts(read_file_bytes(path).value(), make_child_process_work().get(), 1);
  ASSERT_TRUE(pages) << pages.error();
  EXPECT_NE(pages->front().find("otro parrafo entero"), std::string::npos);
}

// The crop box of the third page lies away from the page area, so honouring it would leave the
// page without text. The second page's crop box covers only part of the page and must not hide
// text either.
TEST(PdfText, APageCroppedOutsideItsMediaBoxIsReadByItsMediaBox) {
  ScratchFolder folder;
  const auto path = folder.write("recortada.pdf", pdf_of_line_pages({{{"primera"}, ""},
                                                                     {{"segunda"}, "/CropBox [0 0 300 400]"},
                                                                     {{"tercera"}, "/CropBox [700 800 900 1000]"}}));
  for (const auto& [how, text] : every_reading(path, "3")) {
    ASSERT_TRUE(text) << how << ": " << text.error();
    EXPECT_NE(text->find("tercera"), std::string::npos) << how << ": " << *text;
  }
  // Text outside a crop box that meets the media box is read as well.
  EXPECT_EQ(read_resolved_file(path, {}), "\n## página 1\nprimera\n\n## página 2\nsegunda\n\n## página 3\ntercera\n");
}

TEST(PagedLoading, LinesFromPageTexts) {
  // Carriage return, line feed and the pair of them all end a line, while a form feed stays inside
  // it. Lines are trimmed and empty ones dropped. The empty second text still counts as a page, so
  // "tres" is on page 3.
  const auto document = pdf_document_from_pages({"  uno  \r\n\r\n dos\fdos\n", "", "tres\r"});
  EXPECT_EQ(texts_of(document), (std::vector<std::string>{"uno", "dos\fdos", "tres"}));
  EXPECT_EQ(document.paragraphs[2].page, 3u);
}

TEST(PagedLoading, ErrorsByKindOfFile) {
  ScratchFolder folder;
  const std::string text = "esto es texto plano";
  const std::string no_body = build_zip({{.name = "word/styles.xml", .data = "<x/>"}});
  // The part holds one byte but declares almost 4 GiB. The refusal has to come from the declared
  // size, before memory is set aside for it.
  const std::string bomb = build_zip({{.name = "word/document.xml", .data = "x", .declared_size = 0xFFFFFFF0}});
  // The byte E9 is "é" in Latin-1 and is not valid UTF-8 before "<". The escape ends there because
  // "<" is not a hexadecimal digit; a letter from a to f in its place would be taken into it.
  const std::string bad_utf8 = build_zip({{.name = "word/document.xml", .data = "<w:t>caf\xE9</w:t>"}});
  const std::string bad_slide = build_zip({{.name = "ppt/slides/slide1.xml", .data = "x", .method = 98}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string error_start;
  };
  // The same plain text is used under several extensions: the extension picks the reader, and each
  // reader words its failure in its own way. Only the start of each message is compared, as some
  // go on with details.
  const std::vector<Case> cases = {
      {"a.doc", text, "Ese tipo de documento no lo puedo recorrer por partes"},
      {"a.ppt", text, "Ese tipo de documento no lo puedo recorrer por partes"},
      {"a.odt", text, "Ese tipo de documento no lo puedo recorrer por partes"},
      {"sin_extension", text, "Ese tipo de documento no lo puedo recorrer por partes"},
      {"texto.docx", text, "El archivo está dañado o no es de Office: El ZIP está dañado: "},
      {"texto.pptx", text, "El archivo está dañado: El ZIP está dañado: "},
      {"vacio.docx", no_body, "El archivo está dañado: le falta la parte word/document.xml"},
      {"bomba.docx", bomb, "la parte word/document.xml ocuparía"},
      {"latin1.docx", bad_utf8, "stream did not contain valid UTF-8"},
      {"metodo.pptx", bad_slide, "Este ZIP usa el método PPMd (98), que todavía no sé descomprimir"},
      {"texto.pdf", text, "No pude leer el PDF: "},
  };
  for (const auto& c : cases) {
    const auto document = load_paged_document(folder.write(c.name, c.bytes));
    ASSERT_FALSE(document) << c.name;
    EXPECT_TRUE(document.error().starts_with(c.error_start)) << c.name << ": " << document.error();
  }
  // A missing Word file is reported with its path, a missing presentation with the system's
  // message alone.
  const auto missing_word = load_paged_document(folder.path() / "no.docx");
  EXPECT_EQ(missing_word.error(), "No pude abrir " + (folder.path() / "no.docx").string() +
                                      ": No existe el archivo o la carpeta (os error 2)");
  EXPECT_EQ(load_paged_document(folder.path() / "no.pptx").error(), "No existe el archivo o la carpeta (os error 2)");
}

TEST(PagedLoading, PdfsWithoutPagesOrLockedAreErrorsNotEmptyText) {
  ScratchFolder folder;
  const auto plain = folder.write("claro.pdf", build_pdf({{"secreto"}}));
  const auto locked = folder.path() / "cerrado.pdf";
  // The locked file is made by the qpdf program, which must be installed at this path. The exit
  // code is asserted first, so a failed encryption is not taken for a reading error.
  const auto encrypt =
      run_child({"/usr/bin/qpdf", "--encrypt", "clave", "dueno", "256", "--", plain.string(), locked.string()}, {}, 60);
  ASSERT_EQ(encrypt.exit_code, 0) << encrypt.err;
  struct Case {
    std::string name;
    std::string bytes;
  };
  // Catalogues whose page tree is not a tree, or holds no page at all.
  const std::vector<Case> damaged = {
      {"arbol numero.pdf", pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "42"})},
      {"sin arbol.pdf", pdf_from_objects({"<< /Type /Catalog >>"})},
      {"arbol vacio.pdf",
       pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})},
  };
  for (const auto& c : damaged) {
    const auto path = folder.write(c.name, c.bytes);
    // Each damaged file is loaded both whole and by pages 1 to 2, since either way could mistake a
    // missing page tree for a document with no text.
    for (const auto& range : {std::optional<std::pair<std::uint64_t, std::uint64_t>>{},
                              std::optional<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}}}) {
      // The test opens the descriptor and closes it itself after loading; the result is examined
      // only afterwards and must not need the file any more.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const auto document = load_paged_document(fd, path, nullptr, range);
      ::close(fd);
      EXPECT_FALSE(document.has_value()) << c.name << (range ? " (pages 1 to 2)" : "");
      // The check above does not stop the test, and asking for the error of a result that holds a
      // value is undefined, hence this guard.
      if (!document) {
        EXPECT_TRUE(document.error().starts_with("No pude leer el PDF: ")) << c.name << ": " << document.error();
      }
    }
  }
  // A password to open it: said as for the Office files.
  EXPECT_EQ(load_paged_document(locked).error(), "El archivo está protegido con contraseña: no lo puedo abrir");
  EXPECT_EQ(read_resolved_file(locked, {}).error(), "El archivo está protegido con contraseña: no lo puedo abrir");
}

// The sample files have no expected content: each must give either paragraphs that are not empty
// or an error with a message. A crash or an exception on one of them fails the test.
TEST(PagedLoading, RealWorldAndMalformedOfficeFilesAnswerTextOrError) {
  std::size_t files = 0;
  for (const auto* folder : {"document", "slideshow"}) {
    const auto dir = std::filesystem::path(VELKO_FIXTURES_DIR) / "poi" / folder;
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
      const auto document = load_paged_document(item.path());
      if (document) {
        for (const auto& p : document->paragraphs) EXPECT_FALSE(p.text.empty()) << item.path();
      } else {
        EXPECT_FALSE(document.error().empty()) << item.path();
      }
      ++files;
    }
  }
  // Guards against folders with few or no files, where the loops would pass without checking
  // anything.
  EXPECT_GE(files, 10u);
}

}  // namespace
}  // namespace velko
