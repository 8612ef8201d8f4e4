/*
 * Opens XLSX, XLS, XLSB and ODS workbooks through open_workbook_bytes and checks the sheets, typed
 * cells and error messages that come back. Small packages are written here by make_zip and
 * make_xlsx, so a test can state the exact XML it depends on; other books come from the fixture
 * folders or the crafted-file helpers. Most value tests go through read_grid, which opens the
 * bytes, reads one sheet and converts it to a grid. The last group opens encrypted and locked
 * books and compares them with a plain copy.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "common/file_io.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/table_sources.hpp"
#include "documents/sheets/workbook.hpp"
#include "support/crafted_files.hpp"

namespace velko {
namespace {

// Used by fixture() and by the walk over the whole folder.
const std::filesystem::path fixtures = std::filesystem::path(VELKO_FIXTURES_DIR) / "poi/spreadsheet";

// A stored (uncompressed) ZIP with fixed timestamps.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  // Each file goes into both strings in one pass: its header and data into out, its directory
  // entry into directory. The directory is added after the last file, as ZIP requires.
  std::string out, directory;
  // ZIP numbers are little-endian: the low byte goes first, so 0x0102 is written as 02 01.
  const auto put16 = [](std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  // Writes the low half before the high half to keep the same byte order across all four bytes.
  const auto put32 = [&](std::string& s, unsigned long v) {
    put16(s, static_cast<unsigned>(v & 0xFFFF));
    put16(s, static_cast<unsigned>(v >> 16));
  };
  for (const auto& [name, data] : files) {
    // The checksum covers the uncompressed data, which here is also what gets stored.
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // Taken before the header is written, because the directory entry has to point at the header's
    // first byte, not at the data.
    const unsigned long offset = out.size();
    put32(out, 0x04034b50);
    // Method 0 means stored, with no flags. The time is zero and the date 0x21 is day 1, month 1
    // of 1980, the first a ZIP can hold, so equal input gives equal bytes.
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
    // Compressed and uncompressed sizes are the same, since nothing is compressed.
    put32(out, crc), put32(out, data.size()), put32(out, data.size());
    put16(out, static_cast<unsigned>(name.size())), put16(out, 0);
    out += name;
    out += data;
    put32(directory, 0x02014b50);
    put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, 0);
    put16(directory, 0), put16(directory, 0x21);
    put32(directory, crc), put32(directory, data.size()), put32(directory, data.size());
    put16(directory, static_cast<unsigned>(name.size()));
    put16(directory, 0), put16(directory, 0), put16(directory, 0), put16(directory, 0);
    // The entry ends with the offset of its local header, followed by the name whose length was
    // given above.
    put32(directory, 0), put32(directory, offset);
    directory += name;
  }
  // Noted before the append, since the end record must say where the directory begins.
  const unsigned long directory_offset = out.size();
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  // The first count is for this disk and the second for the whole archive. Both fields have 16
  // bits, so the archive must stay below 65,536 files.
  put16(out, static_cast<unsigned>(files.size())), put16(out, static_cast<unsigned>(files.size()));
  put32(out, directory.size()), put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// Sheet "Ventas" gets sheet_data and "Vacía" stays empty. Both sheet_data and shared are pasted in
// as XML, so callers escape their own text. The shared strings are numbered by their order in
// shared, starting at 0.
std::string make_xlsx(const std::string& sheet_data, bool date1904 = false, const std::string& shared = "") {
  const std::string workbook =
      std::string(
          "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">") +
      (date1904 ? "<workbookPr date1904=\"1\"/>" : "") +
      "<sheets><sheet name=\"Ventas\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Vacía\" sheetId=\"2\" "
      "r:id=\"rId2\"/></sheets></workbook>";
  // One sheet's target is relative to the workbook and the other starts at the package root, so
  // both ways of writing a path are resolved whenever both sheets are read.
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"/xl/worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId3\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
      "Target=\"sharedStrings.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/>"
      "</Relationships>";
  // Readers find the workbook from here: the package's own relationships name xl/workbook.xml as
  // the main document.
  const std::string root_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/>"
      "</Relationships>";
  // Styles: 0 general, 1 date, 2 time of day, 3 time with seconds, 4 [h]:mm.
  const std::string styles =
      "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"hh:mm\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/></numFmts>"
      "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"21\"/><xf "
      "numFmtId=\"165\"/></cellXfs></styleSheet>";
  // A cell's s attribute counts within cellXfs. The date format placed in cellStyleXfs would shift
  // those numbers by one if a reader counted both lists.
  return make_zip({{"_rels/.rels", root_rels},
                   {"xl/workbook.xml", workbook},
                   {"xl/_rels/workbook.xml.rels", rels},
                   {"xl/sharedStrings.xml", "<sst>" + shared + "</sst>"},
                   {"xl/styles.xml", styles},
                   {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"},
                   {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"}});
}

// A failure is recorded with its message and an empty grid returned, so the calling test goes on
// to its own comparisons. The workbook is opened anew on each call.
CellGrid read_grid(const std::string& bytes, std::string_view extension, std::string_view sheet) {
  auto book = open_workbook_bytes(bytes, extension);
  EXPECT_TRUE(book.has_value()) << (book ? "" : book.error());
  if (!book) return {};
  auto range = (*book)->read_range(sheet);
  EXPECT_TRUE(range.has_value()) << (range ? "" : range.error().text);
  if (!range) return {};
  return grid_from_range(*range);
}

TEST(XlsxReader, ReadsTypedCachedValuesFromTheUsedRange) {
  // Index 1 joins its two rich-text runs and leaves out the phonetic text in rPh. In index 2 the
  // escape _x000D_ stands for a carriage return.
  const std::string shared =
      "<si><t>Nombre</t></si><si><r><t>Ana </t></r><r><t>María</t></r><rPh><t>x</t></rPh></si>"
      "<si><t>a &amp; b_x000D_</t></si>";
  // C6 must give its cached 2, not its formula. D7 is 0.75 of a day, or 18:00. E7 times 86,400 is
  // about 43,201 seconds, or 12:00:01. E8 holds 1.5 days under [h]:mm, which counts on past
  // midnight to 36:00.
  const std::string data =
      "<row r=\"5\"><c r=\"C5\" t=\"s\"><v>0</v></c><c r=\"D5\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"6\"><c r=\"C6\"><f>1+1</f><v>2</v></c><c r=\"D6\" t=\"b\"><v>1</v></c>"
      "<c r=\"E6\" t=\"e\"><v>#DIV/0!</v></c></row>"
      "<row r=\"7\"><c r=\"C7\" s=\"1\"><v>45000.77</v></c><c r=\"D7\" s=\"2\"><v>0.75</v></c>"
      "<c r=\"E7\" s=\"3\"><v>0.5000116</v></c></row>"
      "<row r=\"8\"><c r=\"C8\" t=\"inlineStr\"><is><t>suelto</t></is></c><c r=\"D8\" t=\"str\"><v>fórmula</v></c>"
      "<c r=\"E8\" s=\"4\"><v>1.5</v></c><c r=\"F8\" s=\"1\"/></row>"
      "<row r=\"9\"><c r=\"C9\" t=\"s\"><v>2</v></c></row>";
  const CellGrid grid = read_grid(make_xlsx(data, false, shared), "xlsx", "Ventas");
  // Row 5 and column C become 4 and 2, as the grid counts from zero and starts at the first used
  // cell, not at A1.
  EXPECT_EQ(grid.start_row, 4u);
  EXPECT_EQ(grid.start_col, 2u);
  ASSERT_EQ(grid.height, 5u);
  ASSERT_EQ(grid.width, 3u);  // C to E: the styled empty F8 holds no value
  const std::vector<std::vector<SheetCell>> expected = {
      {SheetCell::text("Nombre"), SheetCell::text("Ana María"), SheetCell::empty()},
      {SheetCell::number(2), SheetCell::boolean(true), SheetCell::error("#Div0")},
      {SheetCell::date("15/03/2023"), SheetCell::date("18:00"), SheetCell::date("12:00:01")},
      {SheetCell::text("suelto"), SheetCell::text("fórmula"), SheetCell::date("36:00")},
      {SheetCell::text("a & b\r"), SheetCell::empty(), SheetCell::empty()},
  };
  EXPECT_EQ(dense_rows(grid), expected);
  // Nothing of the first sheet may show up in the second, although both come from one package.
  const CellGrid empty = read_grid(make_xlsx(data, false, shared), "xlsx", "Vacía");
  EXPECT_TRUE(empty.filled.empty());
  EXPECT_EQ(empty.start_row, 0u);
}

TEST(XlsxReader, HonoursThe1904DateSystem) {
  // 43538 days after 1 January 1904 is 15 March 2023.
  const std::string data = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43538</v></c></row>";
  // The two systems lie 1462 days apart: 43538 + 1462 is 45000, the 1900 serial of the same day.
  EXPECT_EQ(dense_rows(read_grid(make_xlsx(data, true), "xlsx", "Ventas")),
            (std::vector<std::vector<SheetCell>>{{SheetCell::date("15/03/2023")}}));
  // Without the flag the same number is read in the 1900 system and lands four years earlier.
  EXPECT_EQ(dense_rows(read_grid(make_xlsx(data, false), "xlsx", "Ventas")),
            (std::vector<std::vector<SheetCell>>{{SheetCell::date("14/03/2019")}}));
}

TEST(XlsxReader, RowsWithoutNumbersFollowOneAnother) {
  // The r attributes are optional. A cell without one takes the column after the previous cell,
  // and a row without one the next row, so 3 belongs in A2 and B2 stays empty.
  const std::string data = "<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>";
  const CellGrid grid = read_grid(make_xlsx(data), "xlsx", "Ventas");
  EXPECT_EQ(dense_rows(grid), (std::vector<std::vector<SheetCell>>{{SheetCell::number(1), SheetCell::number(2)},
                                                                   {SheetCell::number(3), SheetCell::empty()}}));
}

// Two cells at opposite corners span 1,048,576 rows by 16,384 columns, over 17 thousand million
// positions. The size has to be checked before a dense rectangle is set aside for them.
TEST(XlsxReader, FarApartCellsAreRefusedNotAllocated) {
  const std::string data =
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
      "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>";
  auto book = open_workbook_bytes(make_xlsx(data), "xlsx");
  // Opening succeeds; the refusal belongs to reading the sheet, so other sheets of such a book can
  // still be asked for.
  ASSERT_TRUE(book.has_value());
  auto range = (*book)->read_range("Ventas");
  ASSERT_FALSE(range.has_value());
  // The flag lets a caller tell this refusal from a damaged sheet without comparing the text.
  EXPECT_TRUE(range.error().too_large);
  EXPECT_EQ(range.error().text, "La planilla es demasiado grande para leerla entera: pedime una hoja o unas filas");
}

TEST(WorkbookOpening, UnknownFormatsAndDamagedPackagesGiveErrors) {
  // Neither the content nor the extension points to a known format here, so the message speaks of
  // the format and not of damage.
  EXPECT_EQ(open_workbook_bytes("just some text", "txt").error(), "no reconozco el formato del archivo");
  EXPECT_EQ(open_workbook_bytes("", "").error(), "no reconozco el formato del archivo");
  // The first bytes are those of a ZIP but no archive follows; the next package is a valid ZIP
  // with no workbook inside.
  EXPECT_FALSE(open_workbook_bytes("PK\x03\x04 broken", "xlsx").has_value());
  EXPECT_FALSE(open_workbook_bytes(make_zip({{"a.txt", "x"}}), "xlsx").has_value());
  // Any other extension tries every format: an xlsx named .dat still opens.
  EXPECT_TRUE(open_workbook_bytes(make_xlsx("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), "dat").has_value());
}

// What each reader says of a file it cannot read reaches the user: in
// Spanish, whatever the library below said.
TEST(WorkbookOpening, FaultsAreToldInSpanish) {
  const std::string ods_type = "application/vnd.oasis.opendocument.spreadsheet";
  // The bytes are paired with the extension they are opened under, since the same content can get
  // another message under another extension: plain text fails differently as xlsx and as xls.
  struct Case {
    std::string name;
    std::string bytes;
    std::string extension;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"text as an xlsx", "just some text", "xlsx", "el archivo está dañado o no es una planilla"},
      {"a cut ZIP", "PK\x03\x04 broken", "ods", "el archivo está dañado o no es una planilla"},
      {"a package without its workbook", make_zip({{"a.txt", "x"}}), "xlsx", "le falta la parte workbook.xml"},
      {"a package without its content", make_zip({{"mimetype", ods_type}}), "ods", "le falta la parte content.xml"},
      {"content that is no XML", make_zip({{"content.xml", "<a><b></a>"}}), "ods",
       "la parte content.xml está dañada (XML mal formado en la línea 1)"},
      {"text as an xls", "not a workbook", "xls", "el archivo está dañado o no es de Office"},
      {"a compound file without a workbook", testing::compound_file({{"Otra", "x"}}), "xls",
       "el archivo está dañado o no es una planilla"},
      {"a workbook stream that is no BIFF", testing::compound_file({{"Workbook", "xx"}}), "xls",
       "el archivo está dañado o no es una planilla"},
      {"an ods saved with a password", testing::ods_encrypted(), "ods",
       "El archivo está protegido con contraseña: no lo puedo abrir"},
  };
  for (const auto& each : cases) {
    auto book = open_workbook_bytes(each.bytes, each.extension);
    // Stops the test if a book opens, because error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(book.has_value()) << each.name;
    EXPECT_EQ(book.error(), each.error) << each.name;
  }
}

// The two blank rows at the top move the start to row 2 without being stored. The closing repeat
// stands for 1,048,570 rows of 16,384 empty cells, which would exhaust memory if each were
// created.
TEST(OdsReader, CountsRepeatsWithoutExpandingTrailingOnes) {
  const std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body><office:spreadsheet>"
      "<table:table table:name=\"Hoja1\">"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
      "table:number-columns-repeated=\"3\"/></table:table-row>"
      "<table:table-row><table:table-cell office:value-type=\"float\" "
      "office:value=\"2.5\"><text:p>2,5</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\"><text:p>a<text:s "
      "text:c=\"2\"/>b</text:p><text:p>c</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"2023-03-15T18:30:00\"/>"
      "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"/>"
      "<table:table-cell table:formula=\"of:=1/0\"><text:p>#DIV/0!</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"16370\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell "
      "table:number-columns-repeated=\"16384\"/></table:table-row>"
      "</table:table><table:table table:name=\"Otra\"/></office:spreadsheet></office:body></office:document-content>";
  // Opened with its mimetype entry here and without it below, where the extension alone has to be
  // enough.
  auto book = open_workbook_bytes(
      make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}}), "ods");
  ASSERT_TRUE(book.has_value()) << book.error();
  EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"Hoja1", "Otra"}));
  const CellGrid grid = read_grid(make_zip({{"content.xml", content}}), "ods", "Hoja1");
  EXPECT_EQ(grid.start_row, 2u);
  // The number comes from office:value, not from the shown "2,5". The repeated text cell appears
  // twice, with text:s as two spaces and the second paragraph after a line break. The cell without
  // a value type is known as an error by its shown text.
  EXPECT_EQ(dense_rows(grid),
            (std::vector<std::vector<SheetCell>>{{SheetCell::number(2.5), SheetCell::text("a  b\nc"),
                                                  SheetCell::text("a  b\nc"), SheetCell::date("2023-03-15T18:30:00"),
                                                  SheetCell::boolean(false), SheetCell::error("#Div0")}}));
}

// The text of one ODS cell written between `<table:table-cell>` tags.
std::vector<std::vector<SheetCell>> ods_cell_rows(const std::string& cell) {
  // The number cell after the tested one keeps the row from being empty and shows whether the
  // tested cell kept its column. The tested cell is pasted in as XML.
  const std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\" xmlns:dc=\"d\"><office:body>"
      "<office:spreadsheet><table:table table:name=\"Hoja1\"><table:table-row>" +
      cell +
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document-content>";
  return dense_rows(read_grid(make_zip({{"content.xml", content}}), "ods", "Hoja1"));
}

TEST(OdsReader, NothingOfACommentReachesItsCellsText) {
  const std::string note =
      "<office:annotation><dc:creator>Ana</dc:creator><dc:date>2024-01-01T10:00:00</dc:date>"
      "<text:p>nota</text:p></office:annotation>";
  // Spaces, tabs and line breaks are elements that produce text by themselves, so a reader that
  // skips just the characters inside a comment would still let these through.
  const std::string blank_note =
      "<office:annotation><text:p><text:s text:c=\"3\"/><text:tab/></text:p>"
      "<text:p><text:line-break/><text:s/></text:p></office:annotation>";
  // The comment moves through each place it can take around the text. Inside a paragraph the text
  // on both sides must join as "abc", and between two paragraphs there must be one line break, not
  // two.
  const struct {
    const char* what;
    std::string cell;
    SheetCell value;
  } cases[] = {
      {"a comment before the text",
       "<table:table-cell office:value-type=\"string\">" + note + "<text:p>cell a.1</text:p></table:table-cell>",
       SheetCell::text("cell a.1")},
      {"a comment of blanks, tabs and breaks",
       "<table:table-cell office:value-type=\"string\">" + blank_note + "<text:p>cell a.1</text:p></table:table-cell>",
       SheetCell::text("cell a.1")},
      {"a comment between two paragraphs",
       "<table:table-cell office:value-type=\"string\"><text:p>a</text:p>" + note +
           "<text:p>b</text:p></table:table-cell>",
       SheetCell::text("a\nb")},
      {"a comment inside the paragraph",
       "<table:table-cell office:value-type=\"string\"><text:p>ab" + note + "c<text:s/>d</text:p></table:table-cell>",
       SheetCell::text("abc d")},
      {"a comment after the text",
       "<table:table-cell office:value-type=\"string\"><text:p>x</text:p>" + blank_note + "</table:table-cell>",
       SheetCell::text("x")},
      {"a comment on a number",
       "<table:table-cell office:value-type=\"float\" office:value=\"2.5\">" + note +
           "<text:p>2,5</text:p></table:table-cell>",
       SheetCell::number(2.5)},
  };
  for (const auto& each : cases) {
    // Both cells are compared, so a comment that added or swallowed a cell would be noticed as
    // well as one that changed the text.
    EXPECT_EQ(ods_cell_rows(each.cell), (std::vector<std::vector<SheetCell>>{{each.value, SheetCell::number(1)}}))
        << each.what;
  }
  // A cell that holds a comment alone holds no value.
  EXPECT_EQ(ods_cell_rows("<table:table-cell>" + note + "</table:table-cell>"),
            (std::vector<std::vector<SheetCell>>{{SheetCell::number(1)}}));
}

// The is element wins whether v stands before it, as in A1, or after it, as in B1. In C1 an empty
// is element still wins, giving an empty text instead of 7.
TEST(XlsxReader, AnInlineStringIsItsTextAloneWhateverValueStandsBesideIt) {
  const std::string data =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><v>1.0</v><is><t>1.</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><r><t>a</t></r><r><t xml:space=\"preserve\"> b</t></r>"
      "<rPh><t>x</t></rPh></is><v>9</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t/></is><v>7</v></c>"
      // Some writers put an inline string's text in <v> alone: kept.
      "<c r=\"D1\" t=\"inlineStr\"><v>solo</v></c></row>";
  EXPECT_EQ(dense_rows(read_grid(make_xlsx(data), "xlsx", "Ventas")),
            (std::vector<std::vector<SheetCell>>{
                {SheetCell::text("1."), SheetCell::text("a b"), SheetCell::text(""), SheetCell::text("solo")}}));
}

// A missing file is recorded as a failure and gives empty bytes, so the calling test continues and
// fails on those too.
std::string fixture(std::string_view name) {
  auto bytes = read_file_bytes(fixtures / name);
  EXPECT_TRUE(bytes.has_value()) << name;
  return bytes ? *bytes : std::string{};
}

TEST(XlsReader, BothDateSystemsShowTheSameDates) {
  const CellGrid a = read_grid(fixture("1900DateWindowing.xls"), "xls", "Sheet1");
  const CellGrid b = read_grid(fixture("1904DateWindowing.xls"), "xls", "Sheet1");
  // Two empty grids would compare as equal, so a sheet that reads as nothing has to stop the test
  // here.
  ASSERT_FALSE(a.filled.empty());
  // The same day has serials 1462 apart in the two files, so the shown dates agree just when each
  // file's own date system is applied.
  EXPECT_EQ(dense_rows(a), dense_rows(b));
  // Makes sure the comparison covered dates: cells read as plain text or numbers could match
  // without testing either system.
  bool has_date = false;
  for (const auto& row : a.filled) {
    for (const auto& cell : row.cells) has_date = has_date || cell.cell.is_date();
  }
  EXPECT_TRUE(has_date);
}

// A chart sheet is a sheet of its own that shows a chart: its substream
// holds the chart's cached values as cell records, which are no cells.
TEST(XlsReader, AChartSheetHasNoCells) {
  // The chart sheet stays in the list of names and reads without error as an empty range. A reader
  // that took every cell record would report the chart's cached values as cells.
  const std::string workbook = testing::xls_with_chart_sheet();
  auto book = open_workbook_bytes(workbook, "xls");
  ASSERT_TRUE(book.has_value()) << book.error();
  EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"Datos", "Grafico"}));
  auto chart_range = (*book)->read_range("Grafico");
  ASSERT_TRUE(chart_range.has_value()) << chart_range.error().text;
  EXPECT_TRUE(chart_range->empty());
  EXPECT_EQ(dense_rows(read_grid(workbook, "xls", "Datos")),
            (std::vector<std::vector<SheetCell>>{{SheetCell::number(1.5)}}));
}

// Excel 95 writes BIFF5, an older record format than the BIFF8 of later .xls files, so this book
// takes other paths through the reader.
TEST(XlsReader, ReadsExcel95Workbooks) {
  auto book = open_workbook_bytes(fixture("testEXCEL_95.xls"), "xls");
  ASSERT_TRUE(book.has_value()) << book.error();
  // front() on an empty list is undefined behaviour, so the names are checked before the first is
  // used.
  ASSERT_FALSE((*book)->sheet_names().empty());
  auto range = (*book)->read_range((*book)->sheet_names().front());
  ASSERT_TRUE(range.has_value());
  EXPECT_FALSE(range->empty());
}

TEST(XlsbReader, ReadsSheetsAndStrings) {
  auto book = open_workbook_bytes(fixture("sample.xlsb"), "xlsb");
  ASSERT_TRUE(book.has_value()) << book.error();
  ASSERT_FALSE((*book)->sheet_names().empty());
  auto range = (*book)->read_range((*book)->sheet_names().front());
  ASSERT_TRUE(range.has_value());
  const CellGrid grid = grid_from_range(*range);
  // A text cell shows that strings were resolved; a reader that lost them could still return a
  // range full of numbers.
  bool has_text = false;
  for (const auto& row : grid.filled) {
    for (const auto& cell : row.cells) has_text = has_text || cell.cell.is_text();
  }
  EXPECT_TRUE(has_text);
}

// Nothing is said here about the values themselves: a file may be read or refused, but a refusal
// has to carry a message and nothing may crash.
TEST(WorkbookFixtures, EveryFileAnswersValuesOrAnError) {
  std::size_t opened = 0, refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    auto bytes = read_file_bytes(entry.path());
    ASSERT_TRUE(bytes.has_value());
    // Drops the leading dot. Each file in the folder needs an extension, because substr(1) on an
    // empty string throws std::out_of_range.
    std::string extension = entry.path().extension().string().substr(1);
    auto book = open_workbook_bytes(std::move(*bytes), extension);
    if (!book) {
      EXPECT_FALSE(book.error().empty()) << entry.path();
      ++refused;
      continue;
    }
    ++opened;
    // Every sheet is read, since a book that opens can still hold a sheet that fails. The grid is
    // built just to run the conversion.
    for (const auto& name : (*book)->sheet_names()) {
      auto range = (*book)->read_range(name);
      if (range) {
        (void)grid_from_range(*range);
      } else {
        EXPECT_FALSE(range.error().text.empty()) << entry.path() << " " << name;
      }
    }
  }
  // These minimums keep the test from passing on an empty folder or with readers that refuse
  // everything.
  EXPECT_GT(opened, 15u);
  // The encrypted ones at least.
  EXPECT_GE(refused, 2u);
}

TEST(WorkbookFixtures, EncryptedWorkbooksAreRefused) {
  EXPECT_FALSE(open_workbook_bytes(fixture("xor-encryption-abc.xls"), "xls").has_value());
  EXPECT_FALSE(open_workbook_bytes(fixture("protected_passtika.xlsb"), "xlsb").has_value());
}

// The books of tests/fixtures/protected: one small book stored plain,
// encrypted and locked in the ways office suites write them.
std::string protected_fixture(std::string_view name) {
  // Works as fixture() does for the other folder: a missing file fails the test and returns empty
  // bytes.
  auto bytes = read_file_bytes(std::filesystem::path(VELKO_FIXTURES_DIR) / "protected" / name);
  EXPECT_TRUE(bytes.has_value()) << name;
  return bytes ? *bytes : std::string{};
}

// Gives the text after the last dot. Without a dot rfind returns npos, npos + 1 wraps to 0, and
// the whole name comes back.
std::string extension_of(std::string_view name) { return std::string(name.substr(name.rfind('.') + 1)); }

TEST(ProtectedWorkbooks, TheDefaultPasswordAndLocksOpenAsThePlainBook) {
  const CellGrid xlsx = read_grid(protected_fixture("plain.xlsx"), "xlsx", "Datos");
  const CellGrid xls = read_grid(protected_fixture("plain.xls"), "xls", "Datos");
  // The plain book is checked against literal values before it serves as the yardstick. Otherwise
  // a reader that returned nothing for every file would pass the comparisons below.
  ASSERT_EQ(dense_rows(xlsx),
            (std::vector<std::vector<SheetCell>>{{SheetCell::text("nombre"), SheetCell::text("importe")},
                                                 {SheetCell::text("Ana"), SheetCell::number(1.5)},
                                                 {SheetCell::text("Ñandú"), SheetCell::number(42)},
                                                 {SheetCell::text("total"), SheetCell::number(43.5)}}));
  ASSERT_EQ(dense_rows(xls), dense_rows(xlsx));
  for (const std::string_view name : {
           "agile-default-password.xlsx",     // AES-256, SHA-512, 100,000 spins
           "standard-default-password.xlsx",  // AES-128, SHA-1, AES-ECB
           "default-password.xls",            // RC4 with the MD5 key
           "cryptoapi-default-password.xls",  // RC4 with the SHA-1 key
           "sheet-protection.xls",            // its locked structure makes it RC4 with the default password
           "write-reserved.xls",              // FILESHARING with a reservation password
           "read-only-recommended.xls",       // FILESHARING without one
           "write-reserved.xlsx",             // fileSharing, workbookProtection with passwords
           "sheet-protection.xlsx",           // sheetProtection and workbookProtection
       }) {
    const std::string extension = extension_of(name);
    auto book = open_workbook_bytes(protected_fixture(name), extension);
    if (!book) {
      // Records the failure and goes on, so one variant that does not open leaves the others
      // tested. ASSERT_TRUE would end the test at the first.
      ADD_FAILURE() << name << ": " << book.error();
      continue;
    }
    EXPECT_EQ((*book)->sheet_names(), (std::vector<std::string>{"Datos"})) << name;
    // The fixture is read and opened a second time here, and its cells are compared with the .xlsx
    // yardstick even for the .xls variants.
    EXPECT_EQ(dense_rows(read_grid(protected_fixture(name), extension, "Datos")), dense_rows(xlsx)) << name;
    // Without an extension that says the format, too.
    EXPECT_TRUE(open_workbook_bytes(protected_fixture(name), "").has_value()) << name;
  }
}

// The message has to speak of a password: a reader that decrypted with the wrong key and went on
// would call the file damaged instead.
TEST(ProtectedWorkbooks, AnotherPasswordIsRefusedAsProtected) {
  for (const std::string_view name : {"agile-other-password.xlsx", "standard-other-password.xlsx", "other-password.xls",
                                      "cryptoapi-other-password.xls"}) {
    auto book = open_workbook_bytes(protected_fixture(name), extension_of(name));
    ASSERT_FALSE(book.has_value()) << name;
    EXPECT_EQ(book.error(), kPasswordProtectedText) << name;
  }
}

// The bytes with `from` changed in place for `to` of the same length.
std::string patched(std::string bytes, std::string_view from, std::string_view to) {
  // Just the first match is changed. Equal lengths keep the offsets and sizes recorded around the
  // text true, so the container still opens and the altered description is what gets judged. If
  // the text is missing or the lengths differ, the test fails and the bytes come back as they
  // were.
  const std::size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(from.size(), to.size());
  if (at != std::string::npos && from.size() == to.size()) bytes.replace(at, from.size(), to);
  return bytes;
}

TEST(ProtectedWorkbooks, DescriptionsNoOfficeWritesAreRefusedAsProtected) {
  // This file opens in the earlier test, so a refusal here comes from the patch and not from the
  // book.
  const std::string agile = protected_fixture("agile-default-password.xlsx");
  // Each replacement keeps its length. The longer spin count needs four more characters, so it
  // takes the place of saltSize too and is padded with ten spaces to 32. "DES" is as long as
  // "AES", and "!" lies outside the base64 alphabet.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      // Four billion spins would hold the reader for hours.
      {"a spin count past Office's",
       patched(agile, R"(spinCount="100000" saltSize="16")", R"(spinCount="4294967295"          )")},
      {"another cipher", patched(agile, R"(cipherAlgorithm="AES")", R"(cipherAlgorithm="DES")")},
      {"a key that is no base64", patched(agile, R"(encryptedKeyValue="Pko)", R"(encryptedKeyValue="!!!)")},
  };
  for (const auto& c : cases) {
    auto book = open_workbook_bytes(c.bytes, "xlsx");
    ASSERT_FALSE(book.has_value()) << c.what;
    // The message is the one for a wrong password, so a description the reader will not follow is
    // not reported as a damaged file.
    EXPECT_EQ(book.error(), kPasswordProtectedText) << c.what;
  }
}

}  // namespace
}  // namespace velko
