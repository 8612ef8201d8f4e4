// CSV files to workbooks read back with our xlsx reader, workbooks to CSV
// files compared byte by byte, and the text of each kind of cell.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "documents/sheets/workbook.hpp"
#include "documents/sheets/xlsb_builder.hpp"
#include "files/csv_workbook.hpp"
#include "files/file_task.hpp"
#include "support/crafted_files.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
namespace xlsb = testing::xlsb;

// Runs task_csv_xlsx and task_xlsx_csv on small files written into a temporary folder and checks
// what they leave there. Towards a workbook, converted() makes the xlsx and read_back() turns its
// cells into a map from (row, column) to a text, which is compared with a map built by text() and
// number(). Towards CSV, the output is compared as raw bytes, its three-byte mark included. Every
// path hangs off the fixture's folder, so listing() shows a partial or unwanted output as an extra
// name. The two tests that need no folder, on field text and on joining results, are plain TESTs.
class CsvWorkbookTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX inside the buffer it is given, so the pattern has to be a writable
  // local string and not a literal. The name it picks is new, so runs side by side do not meet
  // each other's files.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velko-csv-XXXXXX").string();
    folder_ = fs::path(::mkdtemp(pattern.data()));
  }
  // googletest calls this after a failed test too, so the large files some tests write do not pile
  // up in the temporary directory.
  void TearDown() override { fs::remove_all(folder_); }

  // The stream is a temporary that dies at the end of its statement: the bytes are flushed and the
  // file closed before the path is returned, so a task can open it at once. Binary mode keeps CRLF
  // and lone CR as given. A second write under the same name replaces the first.
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // directory_iterator gives no fixed order, so the names are sorted before they are compared. The
  // order is by byte: "datos 2.xlsx" comes before "datos.csv" because a space sorts below a full
  // stop. Expected lists have to be written in that order.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Fresh for each test, so a numbered output such as "datos 2.xlsx" can only come from files the
  // same test made.
  fs::path folder_;
};

// A file that cannot be opened gives "", just like an empty one. The CSV files compared here start
// with the byte order mark, so even the CSV of an empty sheet is told apart from a missing file.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A cell as the reader gives it, as a comparable text.
using Cell = std::string;
// fmt's {} prints the shortest digits that give the same double back, so equal texts mean equal
// values: 1.1000000000000001 and 1.1 both become "number 1.1". The brackets keep a text that reads
// "blank" or "number 1" apart from a blank or a number. Kinds the tests do not expect, such as a
// boolean, come out with their variant index, so they fail the comparison visibly.
Cell describe(const CellData& value) {
  if (const auto* n = std::get_if<double>(&value)) return fmt::format("number {}", *n);
  if (const auto* t = std::get_if<SharedText>(&value)) return fmt::format("text [{}]", t->str());
  if (std::holds_alternative<std::monostate>(value)) return "blank";
  return fmt::format("kind {}", value.index());
}
// Expected values go through describe() as well, so a change in its wording alters both sides
// together and breaks no test.
Cell text(const std::string& value) { return describe(CellData{value}); }
Cell number(double value) { return describe(CellData{value}); }
const Cell blank = "blank";

// The cells of the workbook's only sheet that hold values, by (row, column).
using Cells = std::map<std::pair<std::uint64_t, std::uint64_t>, Cell>;

// ASSERT macros need a function that returns void, so this one uses EXPECT and then returns empty
// cells. A workbook that does not open therefore still fails the test, even where the caller
// expects no cells at all.
Cells read_back(const fs::path& path) {
  auto book = open_workbook(path);
  EXPECT_TRUE(book.has_value()) << (book ? "" : book.error());
  if (!book) return {};
  EXPECT_EQ((*book)->sheet_names(), std::vector<std::string>{"Sheet1"});
  auto range = (*book)->read_range("Sheet1");
  EXPECT_TRUE(range.has_value());
  Cells cells;
  if (!range || range->empty()) return cells;
  for (const auto& cell : range->cells) {
    const CellData value = range->value(cell);
    // Blank cells are dropped: a cell stored without a value and a cell not stored look the same
    // to the tests. Expected maps must leave blanks out too, as row_cells() does.
    if (std::holds_alternative<std::monostate>(value)) continue;
    cells[{cell.row, cell.column}] = describe(value);
  }
  return cells;
}

// A blank takes up its column but adds no entry: {text("a"), blank, text("c")} gives keys (row, 0)
// and (row, 2).
Cells row_cells(std::uint64_t row, const std::vector<Cell>& values) {
  Cells cells;
  for (std::uint64_t column = 0; column < values.size(); ++column) {
    if (values[column] != blank) cells[{row, column}] = values[column];
  }
  return cells;
}

// Reads the path the task returned instead of working it out from the input, so it holds when the
// output got a numbered name. A refused conversion is reported here with its error text, and the
// caller goes on with an empty map.
Cells converted(const fs::path& input) {
  auto output = task_csv_xlsx(input);
  EXPECT_TRUE(output.has_value()) << input << ": " << (output ? "" : output.error());
  if (!output) return {};
  return read_back(*output);
}

// Fixes which fields count as numbers. One comma or one point is a decimal mark, so "1,234" is
// 1.234, while a field with both stays a text. An unsigned field with a zero before other digits
// or a decimal mark, such as "007" or "0.5", stays as typed, yet "-0.5" and ".5" are numbers.
// Overflow becomes the text INF or -INF; underflow becomes 0.
TEST_F(CsvWorkbookTest, EveryFieldBecomesANumberOrAText) {
  // Significant digits leave out an integer's trailing zeros. "12345678901234560000" has 16 and
  // stays a text, "123456789012345" has 15 and is a number, and a 1 followed by 21 zeros has just
  // one. "1234567890123456.5" is no integer, so it is a number despite its 17 digits.
  const std::vector<std::pair<std::string, Cell>> cases = {
      {"0", number(0)},
      {"00", text("00")},
      {"007", text("007")},
      {"0.5", text("0.5")},
      {"0,75", text("0,75")},
      {"-0.5", number(-0.5)},
      {"+0.5", number(0.5)},
      {".5", number(0.5)},
      {"5.", number(5)},
      {"1,5", number(1.5)},
      {"1,234", number(1.234)},
      {"1.234", number(1.234)},
      {"1.234,5", text("1.234,5")},
      {"1,234.5", text("1,234.5")},
      {"1e3", number(1000)},
      {"12%", text("12%")},
      {"$12", text("$12")},
      {"nan", text("NAN")},
      {"-Infinity", text("-INF")},
      {"1e400", text("INF")},
      {"-1e400", text("-INF")},
      {"=SUM(A1:A3)", text("=SUM(A1:A3)")},
      {"", blank},
      {" \u00A012\t ", number(12)},
      {"\" 12 \"", number(12)},
      {"1e-400", number(0)},
      {"1e", text("1e")},
      {"--1", text("--1")},
      {"1 000", text("1 000")},
      // A decimal is the double nearest to it, however many digits it has
      // (as C's %.17g and numpy's savetxt write them); only an integer of
      // more than 15 significant digits, an identifier, stays a text.
      {"1.0413926851582251", number(1.0413926851582251)},
      {"-1,0413926851582251", number(-1.0413926851582251)},
      {"1.1000000000000001", number(1.1)},
      {"1.100000000000000089e+00", number(1.1)},
      {"3.333333333333333481e-01", number(0.33333333333333337)},
      {"3.333333333333333148e-01", number(1.0 / 3)},
      {"1.234567890123456789", number(1.2345678901234568)},
      {"-1.234567890123456789e18", number(-1.2345678901234568e18)},
      {"1234567890123456.5", number(1234567890123456.5)},
      {"123456789012345", number(123456789012345.0)},
      {"1234567890123456", text("1234567890123456")},
      {"12345678901234567890", text("12345678901234567890")},
      {"-8086931554011838357", text("-8086931554011838357")},
      {"9007199254740993", text("9007199254740993")},
      {"12345678901234560000", text("12345678901234560000")},
      {"1000000000000000000000", number(1e21)},
      {"1.5e300", number(1.5e300)},
      {"3.14159265358979323846", number(3.141592653589793)},
      {"1.00000000000000000000000000000000001", number(1)},
      {"2.50000000000000000000000000000000000", number(2.5)},
  };
  std::string csv;
  Cells expected;
  // Case i is line i of a single file, so its cell must land at (i, 0). The empty field makes a
  // blank line that still takes a row; otherwise the cases after it would move up by one. The
  // field holding a tab is split there, and the lone space after it must leave no cell in column
  // 1.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    csv += cases[i].first + "\n";
    if (cases[i].second != blank) expected[{i, 0}] = cases[i].second;
  }
  // A tsv: the fields hold commas, and the extension alone chooses tab.
  const Cells cells = converted(write("campos.tsv", csv));
  // Comparing whole maps also catches cells outside column 0, which the loop below does not look
  // at. The loop names the field that went wrong, which is hard to find in a printed map.
  EXPECT_EQ(cells, expected);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto it = cells.find({i, 0});
    const Cell got = it == cells.end() ? blank : it->second;
    EXPECT_EQ(got, cases[i].second) << "field [" << cases[i].first << "]";
  }
}

TEST_F(CsvWorkbookTest, TheFirstLineChoosesTheDelimiter) {
  const std::vector<std::tuple<std::string, std::string, std::vector<Cell>>> cases = {
      {"a.csv", "a;b,c;d\n", {text("a"), text("b,c"), text("d")}},
      {"b.csv", "a,b;c\n", {text("a"), text("b;c")}},
      {"c.csv", "a\tb;c;d\n", {text("a"), text("b;c;d")}},
      {"datos.TSV", "a,b,c\n", {text("a,b,c")}},
      {"e.csv", "x;1,5;1.234,56;y\r\n", {text("x"), number(1.5), text("1.234,56"), text("y")}},
      {"f.csv", "name,age\nAna,30\n", {text("name"), text("age")}},
  };
  for (const auto& [name, csv, row] : cases) {
    const Cells cells = converted(write(name, csv));
    Cells first;
    // Keeps row 0 alone, since f.csv has a second line and the table describes just the first. The
    // same content is checked in full under the name g.csv below.
    for (const auto& [place, value] : cells) {
      if (place.first == 0) first[place] = value;
    }
    EXPECT_EQ(first, row_cells(0, row)) << name;
  }
  EXPECT_EQ(converted(write("g.csv", "name,age\nAna,30\n")),
            (Cells{{{0, 0}, text("name")}, {{0, 1}, text("age")}, {{1, 0}, text("Ana")}, {{1, 1}, number(30)}}));
}

// A quote opens quoting in the middle of a field as well: ab"c,d"e is one cell, abc,de, with its
// comma kept and its quotes gone. Left open, as in a,b"c,d, it takes the rest of the line. A
// quoted empty field is blank, so the last case gives one cell and not two.
TEST_F(CsvWorkbookTest, QuotesGroupDoubleAndRunToTheLineEnd) {
  const std::vector<std::pair<std::string, std::vector<Cell>>> cases = {
      {"a,\"b,c\",d", {text("a"), text("b,c"), text("d")}},
      {"\"x\"\"y\",z", {text("x\"y"), text("z")}},
      {"ab\"c,d\"e", {text("abc,de")}},
      {"a,b\"c,d", {text("a"), text("bc,d")}},
      {"\"q\"w,\"\"", {text("qw")}},
  };
  int n = 0;
  for (const auto& [line, row] : cases) {
    EXPECT_EQ(converted(write(fmt::format("q{}.csv", n++), line + "\n")), row_cells(0, row)) << line;
  }
}

// Where the quote stands decides how far it reaches. Opening a field, it may span lines, so in
// multi.csv "next" is row 1 although it is on a later line of the file. In inch.csv the quote
// comes after text: it swallows the comma, giving the single cell "tubo 3,x", and stops at the
// line end, so "b,1" keeps its own row and its number.
TEST_F(CsvWorkbookTest, AQuotedFieldKeepsItsLineBreaksAndAMidFieldQuoteEndsWithTheLine) {
  // RFC 4180, as our own CSV files quote line feeds: the row stays whole,
  // its CRLF read as a line feed, a lone carriage return kept.
  EXPECT_EQ(converted(write("multi.csv", "\"l1\r\nl2\rl3\",x\r\nnext,2\r\n")),
            (Cells{{{0, 0}, text("l1\nl2\rl3")}, {{0, 1}, text("x")}, {{1, 0}, text("next")}, {{1, 1}, number(2)}}));
  // A stray inch mark opens quoting mid-field: that ends with its line.
  EXPECT_EQ(converted(write("inch.csv", "tubo 3\",x\nb,1\n")),
            (Cells{{{0, 0}, text("tubo 3,x")}, {{1, 0}, text("b")}, {{1, 1}, number(1)}}));
  // Quoting reopened after the field's own closing quote also ends there.
  EXPECT_EQ(converted(write("again.csv", "\"a\"b\"c\nd\n")), (Cells{{{0, 0}, text("abc")}, {{1, 0}, text("d")}}));
}

// What follows the next quote settles the matter in these cases. In "closed on a later line" a
// comma follows it, so the field keeps its line break. In "a later quoted field" the letter c
// follows, so the open field ends with its own line. The doubled quote of x""y does not close the
// field either; read in its own row it opens and closes at once, leaving xy.
TEST_F(CsvWorkbookTest, AnOpeningQuoteNeverClosedEndsWithItsLineAndTheRowsAfterItStay) {
  const struct {
    const char* what;
    std::string csv;
    Cells cells;
  } cases[] = {
      {"no other quote", "\"abierta,1\nb,2\n", {{{0, 0}, text("abierta,1")}, {{1, 0}, text("b")}, {{1, 1}, number(2)}}},
      {"a later quoted field",
       "a,\"abierta\nb,\"c\"\n",
       {{{0, 0}, text("a")}, {{0, 1}, text("abierta")}, {{1, 0}, text("b")}, {{1, 1}, text("c")}}},
      {"a later doubled quote",
       "\"abierta\nx\"\"y,1\nz\n",
       {{{0, 0}, text("abierta")}, {{1, 0}, text("xy")}, {{1, 1}, number(1)}, {{2, 0}, text("z")}}},
      {"closed on a later line", "\"a\nb\",1\nc\n", {{{0, 0}, text("a\nb")}, {{0, 1}, number(1)}, {{1, 0}, text("c")}}},
      {"closed at the very end", "\"a\nb\"", {{{0, 0}, text("a\nb")}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(converted(write(fmt::format("open{}.csv", n++), c.csv)), c.cells) << c.what;
  }
  // Many rows after the stray quote: each one stays a row.
  std::string many = "\"suelta,0\n";
  // Every later row has a quoted field of its own, so there are 80,000 quotes after the stray one,
  // and none may be taken as its end.
  for (int i = 1; i <= 40'000; ++i) many += fmt::format("{},\"{}\"\n", i, i);
  const Cells cells = converted(write("muchas.csv", many));
  // 40,000 rows of two cells, plus the first line, whose open quote takes in the comma and leaves
  // one cell: 80,001.
  EXPECT_EQ(cells.size(), 80'001u);
  EXPECT_EQ(cells.at({0, 0}), text("suelta,0"));
  EXPECT_EQ(cells.at({40'000, 1}), number(40000));
}

TEST_F(CsvWorkbookTest, LineEndsBlankLinesAndTheByteOrderMark) {
  // The mark says the text is UTF-8: it is no part of A1.
  EXPECT_EQ(converted(write("bom.csv",
                            "\xEF\xBB\xBF"
                            "12,3\n")),
            (Cells{{{0, 0}, number(12)}, {{0, 1}, number(3)}}));
  // The literal is split after the mark because a hex escape in C++ takes all the hex digits that
  // follow it. Joined to "12" or "7", as the neighbouring cases would be, the last byte's escape
  // would swallow them.
  EXPECT_EQ(converted(write("bom_text.csv",
                            "\xEF\xBB\xBF"
                            "nombre\n")),
            (Cells{{{0, 0}, text("nombre")}}));
  // Only the one at the start is the file's mark.
  EXPECT_EQ(converted(write("bom_twice.csv",
                            "\xEF\xBB\xBF\xEF\xBB\xBF"
                            "7\n")),
            (Cells{{{0, 0},
                    text("\xEF\xBB\xBF"
                         "7")}}));
  // A lone CR does not end a row, so this is one row of three fields. The CR inside "1\rb" stays
  // in the text, and the one after 2 does not stop that field from being a number.
  EXPECT_EQ(converted(write("cr.csv", "a,1\rb,2\r")),
            (Cells{{{0, 0}, text("a")}, {{0, 1}, text("1\rb")}, {{0, 2}, number(2)}}));
  // The blank line keeps its place: b is in row 2, with nothing in row 1.
  EXPECT_EQ(converted(write("blank.csv", "a\n\nb\n")), (Cells{{{0, 0}, text("a")}, {{2, 0}, text("b")}}));
  // An empty file is no error. It gives a workbook whose Sheet1 has no cells.
  EXPECT_EQ(converted(write("empty.csv", "")), Cells{});
}

// The limit is on rows, not lines: justo.csv has four line feeds but three rows and passes a limit
// of 3. largo.csv has three line feeds and four rows, since the last line counts without a line
// end, and is refused.
TEST_F(CsvWorkbookTest, MoreRowsThanTheLimitAreRefusedAndWriteNothing) {
  // A quoted line break does not start a row.
  const fs::path at_limit = write("justo.csv", "a\n\"b\nc\"\nd\n");
  EXPECT_EQ(task_csv_xlsx(at_limit, 3).value(), folder_ / "justo.xlsx");
  const fs::path over = write("largo.csv", "a\nb\nc\nd");
  EXPECT_EQ(task_csv_xlsx(over, 3).error(), "El CSV tiene más de 3 de filas: no entra entero en una planilla");

  std::string million;
  // The loop includes its upper bound, so it writes 1,000,001 rows, one more than the limit used
  // when none is passed.
  for (int i = 0; i <= 1'000'000; ++i) million += "1\n";
  const fs::path huge = write("enorme.csv", million);
  EXPECT_EQ(task_csv_xlsx(huge).error(), "El CSV tiene más de 1.000.000 de filas: no entra entero en una planilla");
  // justo.xlsx is the one workbook here: neither refusal left a file behind.
  EXPECT_EQ(listing(), (std::vector<std::string>{"enorme.csv", "justo.csv", "justo.xlsx", "largo.csv"}));
}

// The cell limit is counted in UTF-16 units, not bytes or characters. The emoji takes two units
// and four UTF-8 bytes, so 16,384 of them make 32,768 units, one too many. Messages count rows
// from 1: the long field is on the second line and is reported as row 2.
TEST_F(CsvWorkbookTest, TheWritersLimitsAnswerTheirTextsAndLeaveNothing) {
  std::string emoji;
  for (int i = 0; i < 16'384; ++i) emoji += "\U0001F600";  // 32,768 UTF-16 units
  EXPECT_EQ(task_csv_xlsx(write("emoji.csv", "a\n" + emoji + "\n")).error(),
            "Un campo de la fila 2 tiene más de 32.767 caracteres, más de lo que entra en una celda");
  // Dropping four bytes removes one whole emoji and leaves 32,766 units; the "a" brings it to
  // exactly 32,767, the most that fits.
  const std::string fits = emoji.substr(4) + "a";  // 32,767 units
  EXPECT_EQ(converted(write("cabe.csv", fits + "\n")), (Cells{{{0, 0}, text(fits)}}));

  // Each "x," fills one column, so whatever is appended lands in the 16,385th, the first one past
  // the edge. Both a text and a number are refused there.
  std::string wide;
  for (int i = 0; i < 16'384; ++i) wide += "x,";
  EXPECT_EQ(task_csv_xlsx(write("ancho.csv", wide + "y\n")).error(),
            "La fila 1 tiene datos más allá de la columna 16.384, la última de una planilla");
  EXPECT_EQ(task_csv_xlsx(write("numero.csv", "1\n2\n" + wide + "7\n")).error(),
            "La fila 3 tiene datos más allá de la columna 16.384, la última de una planilla");
  // The fields past the edge are empty or just spaces. They hold no data, so the file is accepted,
  // and its last cell is in column 16,383 counting from 0.
  const Cells cells = converted(write("vacios.csv", wide + ",  ,\n"));
  EXPECT_EQ(cells.size(), 16'384u);
  EXPECT_EQ(cells.rbegin()->first, (std::pair<std::uint64_t, std::uint64_t>{0, 16'383}));

  // The byte F1 would have to be followed by a UTF-8 continuation byte, and "o" is not one, so the
  // file cannot be read as UTF-8.
  EXPECT_EQ(task_csv_xlsx(write("latin1.csv", "a\xF1o,1\n")).error(),
            "El archivo no está en UTF-8: guardalo como CSV UTF-8 y probá de nuevo");
  EXPECT_EQ(task_csv_xlsx(folder_ / "falta.csv").error(), "No existe el archivo o la carpeta (os error 2)");
  EXPECT_EQ(listing(), (std::vector<std::string>{"ancho.csv", "cabe.csv", "cabe.xlsx", "emoji.csv", "latin1.csv",
                                                 "numero.csv", "vacios.csv", "vacios.xlsx"}));
}

// An existing workbook is never overwritten here: the second run leaves datos.xlsx alone and
// returns the path with " 2" before the extension. Callers must use the returned path and not
// assume the input's stem.
TEST_F(CsvWorkbookTest, ARerunTakesTheNextFreeName) {
  const fs::path input = write("datos.csv", "a,1\n");
  EXPECT_EQ(task_csv_xlsx(input).value(), folder_ / "datos.xlsx");
  EXPECT_EQ(task_csv_xlsx(input).value(), folder_ / "datos 2.xlsx");
  EXPECT_EQ(listing(), (std::vector<std::string>{"datos 2.xlsx", "datos.csv", "datos.xlsx"}));
}

// A double as xlsx_csv writes it.
std::string written(double value) { return csv_field_text(std::vector<CellData>{CellData{value}}).front(); }

// Empty when the line "filaN,field" came back as `back` with the same
// cell: the same text, or a number of the same value written shortest.
std::string same_cell(const std::string& line, const std::string& back) {
  if (back == line) return "";
  // The label has no comma, so the first comma ends it; any others belong to the field. If `back`
  // has no comma, find gives npos, adding 1 wraps to 0, and the whole of it is taken as the field.
  const std::string field = line.substr(line.find(',') + 1);
  const std::string again = back.substr(std::min(back.size(), back.find(',') + 1));
  // Gives no value for a field that is not a number, so texts must match byte for byte. A number
  // may change its digits: "1.100000000000000089e+00" passes when it comes back as "1.1". The
  // labels must agree as well, so a row that moved does not pass by having the right value.
  const auto value = csv_number_value(field);
  if (back.substr(0, back.find(',')) == line.substr(0, line.find(',')) && value && again == written(*value)) {
    return "";
  }
  return fmt::format("[{}] came back as [{}]", line, back);
}

// Prefixes of a 25-digit string cover each length on both sides of the limit for integers: up to
// 15 digits they travel as numbers, from 16 on as texts. The same digits with a point at two
// places test fractions, which stay numbers at any length and come back in their shortest form.
TEST_F(CsvWorkbookTest, ACsvMadeIntoAWorkbookAndBackIsTheSameCellForCell) {
  std::vector<std::string> values;
  const std::string digits = "9876543210987654321098765";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    const std::string whole = digits.substr(0, n);
    values.push_back(whole);
    values.push_back("-" + whole);
    if (whole.ends_with('0')) continue;  // a fraction's last zero is written back without it
    if (n > 3) values.push_back(whole.substr(0, 3) + "." + whole.substr(3));
    if (n > 1) values.push_back("-" + whole.substr(0, 1) + "." + whole.substr(1));
  }
  // These go in already in the form the CSV writer uses. 9007199254740993.0 has no double of its
  // own and is held as 9007199254740992; its 16 digits then travel as a text and must come back
  // unchanged.
  for (const double value : {1.0413926851582251, 1.0 / 3, 2.0 / 3 * 1e10, 3.141592653589793, 123456.789e10, 1e21, 1e300,
                             -2.2250738585072014e-5, 4.9406564584124654e-2, 9007199254740993.0, 0.1 + 0.2}) {
    values.push_back(written(value));
  }
  // Decimals with more digits than their double holds, as C and numpy write them.
  for (const std::string value : {"1.1000000000000001", "1.100000000000000089e+00", "3.333333333333333481e-01",
                                  "1.234567890123456789", "-7.000000000000000666e-02", "2.5E-3"}) {
    values.push_back(value);
  }
  // Texts whose marks a workbook escapes.
  for (const std::string text :
       {"_x0041_", "a_x00e9_b", "x & <y>", "\"comillas\"", "dos\nlíneas", "c\rr", "ctl\x01\x1F", "tab\tdentro",
        "\xEF\xBF\xBE\xEF\xBF\xBF", "ñandú 😀", "0123", "1.234,5", "=SUM(A1:A2)"}) {
    // Going through the CSV writer adds the quotes that commas, quotes and line breaks need. Put
    // in raw, "dos\nlíneas" would start a new row and shift the ones after it.
    values.push_back(csv_field_text(std::vector<CellData>{CellData{text}}).front());
  }
  std::string csv;
  for (std::size_t i = 0; i < values.size(); ++i) csv += fmt::format("fila{},{}\n", i, values[i]);
  int n = 0;
  // The same rows are sent without and with a byte order mark. What comes back starts with the
  // mark in both cases, so it is cut off before the lines are compared.
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    const fs::path book = task_csv_xlsx(write(fmt::format("ida{}.csv", n++), mark + csv)).value();
    const auto back = task_xlsx_csv(book);
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->size(), 1u);
    const std::string again = read_bytes(back->front());
    ASSERT_TRUE(again.starts_with("\xEF\xBB\xBF"));
    // Every cell comes back as it went, a number as the same value (not
    // always in the same digits).
    std::istringstream sent(csv), came(again.substr(3));
    // Splits on every line feed, even one inside a quoted text, which is then compared in two
    // pieces. Both sides are cut the same way, and a piece without a comma has to match exactly.
    for (std::string line, other; std::getline(sent, line);) {
      ASSERT_TRUE(std::getline(came, other));
      EXPECT_EQ(same_cell(line, other), "") << "with the mark: " << !mark.empty();
    }
    // Catches extra lines at the end, which the loop above would not read.
    std::string rest;
    EXPECT_FALSE(std::getline(came, rest)) << rest;
    // A number keeps its digits as a number, not as a text.
    const Cells cells = read_back(book);
    EXPECT_EQ(cells.at({0, 0}), text("fila0"));
    EXPECT_EQ(cells.at({0, 1}), number(9));
  }
  // Matching CSV text does not show whether a cell was stored as a number or a text, so the kinds
  // are checked in the workbook itself. Row i is values[i] because a quoted line break does not
  // start a new row.
  const Cells cells = read_back(folder_ / "ida0.xlsx");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == "1.0413926851582251") {
      EXPECT_EQ(cells.at({i, 1}), number(1.0413926851582251));
    } else if (values[i] == "9876543210987654321") {
      EXPECT_EQ(cells.at({i, 1}), text("9876543210987654321"));
    } else if (values[i] == "1.100000000000000089e+00") {
      EXPECT_EQ(cells.at({i, 1}), number(1.1));
    }
  }
}

// An OpenDocument package around its content.xml.
std::string ods_package(const std::string& content) {
  // The mimetype entry comes first and is stored uncompressed (method 0), as OpenDocument packages
  // require, so that the type can be read without unpacking.
  return testing::build_zip(
      {{.name = "mimetype", .data = "application/vnd.oasis.opendocument.spreadsheet", .method = 0},
       {.name = "content.xml", .data = content}});
}

// An OpenDocument book of one cell with a comment before its text.
std::string commented_ods() {
  // The comment sits inside the cell and has a text:p of its own, with spaces and a tab. A reader
  // that gathered every paragraph under the cell would put "revisar" in front of "cell a.1".
  const std::string content =
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<office:body><office:spreadsheet><table:table table:name=\"Hoja1\"><table:table-row>"
      "<table:table-cell office:value-type=\"string\"><office:annotation><dc:creator>Ana</dc:creator>"
      "<text:p><text:s text:c=\"3\"/><text:tab/>revisar</text:p></office:annotation><text:p>cell a.1</text:p>"
      "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
      "</office:document-content>";
  return ods_package(content);
}

TEST_F(CsvWorkbookTest, ACommentedCellIsWrittenAsItsTextAlone) {
  const auto outputs = task_xlsx_csv(write("notas.ods", commented_ods()));
  ASSERT_TRUE(outputs.has_value()) << outputs.error();
  EXPECT_EQ(read_bytes(outputs->at(0)),
            "\xEF\xBB\xBF"
            "cell a.1\n");
}

// A disk of 1 GiB, whose margin is 51 MB, with `above_margin` bytes free
// above it before the file being written took its share.
constexpr std::uint64_t kSmallDisk = std::uint64_t{1} << 30;
// The returned probe holds a reference to `asked`, which must outlive it. Each call records the
// descriptor it was given, so a test can count how often the disk was looked at.
DiskSpaceProbe disk_with_room(std::uint64_t above_margin, std::vector<int>& asked) {
  return [above_margin, &asked](int fd) -> std::optional<DiskSpace> {
    asked.push_back(fd);
    struct stat info {};
    // The size of the file being written is taken off the free space, so the fake disk fills up as
    // the CSV grows. The min keeps the unsigned subtraction from wrapping: once the room is used
    // up, the free space stays at exactly the margin.
    const std::uint64_t used = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return DiskSpace{disk_free_margin(kSmallDisk) + above_margin - std::min(used, above_margin), kSmallDisk, 1000,
                     1000};
  };
}

TEST_F(CsvWorkbookTest, ASheetWhoseCsvIsLargeIsWrittenWhole) {
  // 17 KB of workbook: 3,000 cells that all show one text of 100,000 letters.
  const fs::path input = write("compartido.xlsx", testing::xlsx_one_long_shared_string(100'000, 3'000));
  const auto outputs = task_xlsx_csv(input);
  ASSERT_TRUE(outputs.has_value()) << outputs.error();
  ASSERT_EQ(*outputs, std::vector<fs::path>{folder_ / "compartido.csv"});
  const std::string line = std::string(100'000, 'a') + "," + std::string(100'000, 'a') + "\n";
  // The 3,000 cells stand two to a row: 1,500 lines of 200,002 bytes, plus three for the mark,
  // about 300 MB. The size is checked for the whole file but just the first line is read, so the
  // test does not load it all.
  EXPECT_EQ(fs::file_size(outputs->front()), 3 + 1'500 * line.size());
  std::ifstream csv(outputs->front(), std::ios::binary);
  std::string start(3 + line.size(), '\0');
  csv.read(start.data(), static_cast<std::streamsize>(start.size()));
  EXPECT_EQ(start, "\xEF\xBB\xBF" + line);
}

TEST_F(CsvWorkbookTest, ACsvThatWouldCutIntoTheDisksMarginIsRefusedAndRemoved) {
  // 60 MB of CSV.
  const fs::path input = write("compartido.xlsx", testing::xlsx_one_long_shared_string(100'000, 600));
  std::vector<int> asked;
  // 30 << 20 is about 31 MB of room for a CSV of about 60 MB, so the refusal comes while the file
  // is being written. The listing that follows shows that the part already written was removed.
  EXPECT_EQ(task_xlsx_csv(input, disk_with_room(30 << 20, asked)).error(),
            "No hay lugar para pasarla a CSV: el disco quedaría con menos de 51 MB libres. Borré el CSV que había "
            "empezado");
  EXPECT_EQ(listing(), std::vector<std::string>{"compartido.xlsx"});
  ASSERT_FALSE(asked.empty());
  EXPECT_GE(asked.front(), 0);  // the disk of the file being written

  // Empties the record so that the counts below belong to the second run alone, which has about
  // 105 MB of room and finishes.
  asked.clear();
  EXPECT_EQ(task_xlsx_csv(input, disk_with_room(100 << 20, asked)).value(),
            std::vector<fs::path>{folder_ / "compartido.csv"});
  EXPECT_EQ(fs::file_size(folder_ / "compartido.csv"), 3 + 300 * (2 * 100'001));
  // Looked at again as the file grew, not at every piece.
  EXPECT_GE(asked.size(), 1u);
  EXPECT_LT(asked.size(), 10u);
}

// Numbers are written in plain digits without an exponent, so 1e21 has 22 digits and 1e-7 has its
// zeros. Dates give their serial. The fields are separated by commas, so a semicolon needs no
// quotes, and neither do leading spaces.
TEST(CsvFieldText, EachKindOfCellAndItsQuoting) {
  const std::vector<std::pair<CellData, std::string>> cases = {
      {CellData{std::int64_t{3}}, "3"},
      {CellData{std::int64_t{-42}}, "-42"},
      {CellData{2.50}, "2.5"},
      {CellData{3.0}, "3"},
      {CellData{0.1}, "0.1"},
      {CellData{1234567.5}, "1234567.5"},
      {CellData{1e21}, "1000000000000000000000"},
      {CellData{1e-7}, "0.0000001"},
      {CellData{true}, "true"},
      {CellData{false}, "false"},
      {CellData{DateTimeSerial{45292.5, false, SerialStyle::date}}, "45292.5"},
      {CellData{DateTimeSerial{43830, true, SerialStyle::date}}, "43830"},
      {CellData{IsoDateTimeText{"2024-01-01T10:00:00"}}, "2024-01-01T10:00:00"},
      {CellData{IsoDurationText{"PT1H"}}, "PT1H"},
      {CellData{CellErrorKind::Div0}, "#DIV/0!"},
      {CellData{CellErrorKind::NA}, "#N/A"},
      {CellData{CellErrorKind::Name}, "#NAME?"},
      {CellData{CellErrorKind::Null}, "#NULL!"},
      {CellData{CellErrorKind::Num}, "#NUM!"},
      {CellData{CellErrorKind::Ref}, "#REF!"},
      {CellData{CellErrorKind::Value}, "#VALUE!"},
      {CellData{CellErrorKind::GettingData}, "#DATA!"},
      {CellData{std::string("a,b")}, "\"a,b\""},
      {CellData{std::string("x\"y")}, "\"x\"\"y\""},
      {CellData{std::string("l\nf")}, "\"l\nf\""},
      // Quoted too: unquoted, spreadsheet programs read a lone CR as a row end.
      {CellData{std::string("c\rr")}, "\"c\rr\""},
      {CellData{std::string(";")}, ";"},
      {CellData{std::string("  a")}, "  a"},
      {CellData{}, ""},
  };
  // All the cells go through one call, which gives one field per cell in the same order; a field
  // lost or added would shift the rest.
  std::vector<CellData> cells;
  std::vector<std::string> expected;
  for (const auto& [cell, field] : cases) {
    cells.push_back(cell);
    expected.push_back(field);
  }
  EXPECT_EQ(csv_field_text(cells), expected);
}

// The sheets Resumen (empty) and Ventas of the binary builder.
std::string ventas_xlsb(bool date1904) {
  using namespace xlsb;
  // The data starts at row 2, column 2, counting from 0, and row 4 is left out. The CSV begins at
  // that first used cell, not at A1, and the missing row comes out as ",,". The last row has one
  // cell, so its other two fields are empty.
  const std::string cells = row(2) + cell(cell_real, 2, 0, f64_value(3)) + cell(cell_real, 3, 0, f64_value(0.1)) +
                            cell(cell_real, 4, 1, f64_value(43830)) + row(3) + cell(cell_shared, 2, 0, u32_value(0)) +
                            cell(cell_bool, 3, 0, u8_value(1)) + cell(cell_error, 4, 0, u8_value(0x07)) + row(5) +
                            cell(cell_inline, 2, 0, wide_value(u"a,\"b\"\nc"));
  return make_xlsb(sheet_part(cells), date1904);
}

// With two sheets, the sheet name is added to the book's. The empty sheet still gets a file,
// holding just the mark. 43830 must come out the same for both date bases, since the serial is not
// converted.
TEST_F(CsvWorkbookTest, EverySheetBecomesACsvNamedAfterTheBookAndTheSheet) {
  for (const bool date1904 : {false, true}) {
    const std::string stem = date1904 ? "libro1904" : "libro";
    const fs::path input = write(stem + ".xlsb", ventas_xlsb(date1904));
    const auto outputs = task_xlsx_csv(input);
    ASSERT_TRUE(outputs.has_value()) << outputs.error();
    ASSERT_EQ(*outputs,
              (std::vector<fs::path>{folder_ / (stem + " - Resumen.csv"), folder_ / (stem + " - Ventas.csv")}));
    EXPECT_EQ(read_bytes((*outputs)[0]), "\xEF\xBB\xBF");
    // A date keeps the serial its workbook stores, whatever its date base.
    EXPECT_EQ(read_bytes((*outputs)[1]),
              "\xEF\xBB\xBF"
              "3,0.1,43830\nNombre,true,#DIV/0!\n,,\n\"a,\"\"b\"\"\nc\",,\n");
  }
  // Both names are taken by now, so each output gets its own " 2" at the end, after the sheet
  // name.
  const auto again = task_xlsx_csv(folder_ / "libro.xlsb");
  EXPECT_EQ(again.value(),
            (std::vector<fs::path>{folder_ / "libro - Resumen 2.csv", folder_ / "libro - Ventas 2.csv"}));
}

// A binary workbook listing `sheets`: the relationship rId2 leads to the
// sheet part holding `cells`, rId3 to a part the package lacks.
std::string listed_xlsb(const std::vector<xlsb::SheetEntry>& sheets, const std::string& cells) {
  const std::string relationships = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The package holds sheet1.bin whatever `sheets` lists, so with an empty list the cells are
  // there but no sheet leads to them.
  return testing::build_zip({
      {.name = "_rels/.rels",
       .data = "<Relationships xmlns=\"" + relationships + "\"><Relationship Id=\"rId1\" Type=\"" + type +
               "officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>"},
      {.name = "xl/workbook.bin", .data = xlsb::workbook_part(sheets, false)},
      {.name = "xl/_rels/workbook.bin.rels",
       .data = "<Relationships xmlns=\"" + relationships + "\"><Relationship Id=\"rId2\" Type=\"" + type +
               "worksheet\" Target=\"worksheets/sheet1.bin\"/><Relationship Id=\"rId3\" Type=\"" + type +
               "worksheet\" Target=\"worksheets/falta.bin\"/></Relationships>"},
      {.name = "xl/worksheets/sheet1.bin", .data = xlsb::sheet_part(cells)},
  });
}

// The book is uno.xlsx, but its CSV cannot be uno.csv: that is the input the book was made from,
// and it must survive. With one sheet the name carries no sheet part.
TEST_F(CsvWorkbookTest, NamesCountTheListedSheetsAndKeepToTheFolder) {
  const fs::path csv = write("uno.csv", "a,b\n1,2\n");
  const fs::path book = task_csv_xlsx(csv).value();
  EXPECT_EQ(task_xlsx_csv(book).value(), std::vector<fs::path>{folder_ / "uno 2.csv"});
  EXPECT_EQ(read_bytes(folder_ / "uno 2.csv"),
            "\xEF\xBB\xBF"
            "a,b\n1,2\n");

  using namespace xlsb;
  const std::string seven = row(0) + cell(cell_real, 0, 0, f64_value(7));
  // The first sheet cannot be read: the second still bears its sheet name,
  // cut to the part after its last slash, backslash or colon.
  EXPECT_EQ(
      task_xlsx_csv(write("dos.xlsb", listed_xlsb({{u"Roto", "rId3"}, {u"..\\a/b:Gastos", "rId2"}}, seven))).value(),
      std::vector<fs::path>{folder_ / "dos - Gastos.csv"});
  EXPECT_EQ(read_bytes(folder_ / "dos - Gastos.csv"),
            "\xEF\xBB\xBF"
            "7\n");
  // A book that lists no sheets is a success with no outputs, not an error.
  EXPECT_EQ(task_xlsx_csv(write("nada.xlsb", listed_xlsb({}, seven))).value(), std::vector<fs::path>{});

  // A sheet too large to hold fails the task instead of going missing, in
  // the words of a conversion.
  const std::string far = seven + row(3'000'000) + cell(cell_real, 16'000, 0, f64_value(8));
  // Two cells hold values, but they are 3,000,000 rows and 16,000 columns apart, so the rectangle
  // around them has about 48 billion cells.
  EXPECT_EQ(task_xlsx_csv(write("grande.xlsb", listed_xlsb({{u"Hoja", "rId2"}}, far))).error(),
            "La planilla es demasiado grande para pasarla a CSV: no entra en la memoria");
}

// An OpenDocument book as office suites write it: booleans and error
// results marked by the extended value type, a boolean also by the data
// style of a number cell.
std::string ods_book() {
  const std::string content =
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
      "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
      "<office:automatic-styles><number:boolean-style style:name=\"N99\"><number:boolean/></number:boolean-style>"
      "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N99\"/>"
      "</office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"Hoja1\"><table:table-row>"
      "<table:table-cell table:formula=\"of:=TRUE()\" office:value-type=\"boolean\" office:boolean-value=\"true\" "
      "calcext:value-type=\"boolean\"><text:p>VERDADERO</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"0\" calcext:value-type=\"boolean\">"
      "<text:p>FALSO</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"ce1\" office:value-type=\"float\" office:value=\"1\">"
      "<text:p>VERDADERO</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"string\" office:string-value=\"\" "
      "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=NA()\" office:value-type=\"float\" office:value=\"0\" "
      "calcext:value-type=\"error\"><text:p>#N/A</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"2.5\"><text:p>2,5</text:p></table:table-cell>"
      "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>";
  return ods_package(content);
}

// The values come from the attributes, not the shown text: 0 and 1 give false and true although
// the cells read FALSO and VERDADERO, and 2.5 keeps its point where the text has a comma. For the
// errors it is the other way round: their stored values are "" and 0, and the error is named in
// the text alone.
TEST_F(CsvWorkbookTest, BooleansAndErrorsOfAnOpenDocumentBookReadAsInTheOtherFormats) {
  const auto outputs = task_xlsx_csv(write("libro.ods", ods_book()));
  ASSERT_TRUE(outputs.has_value()) << outputs.error();
  ASSERT_EQ(*outputs, std::vector<fs::path>{folder_ / "libro.csv"});
  EXPECT_EQ(read_bytes(folder_ / "libro.csv"),
            "\xEF\xBB\xBF"
            "true,false,true,#DIV/0!,#N/A,2.5\n");
}

// A workbook renamed to DATOS.XLSX still opens, and its CSV takes the new stem. The failures
// differ by cause: a missing file names its path, a CSV passed as a book is an unknown format, and
// broken content under .xls or .xlsb is reported as damaged, each with its own wording.
TEST_F(CsvWorkbookTest, TheReaderFollowsTheExtensionOrTriesEachInTurn) {
  const fs::path book = task_csv_xlsx(write("datos.csv", "x,1\n")).value();
  fs::rename(book, folder_ / "DATOS.XLSX");
  EXPECT_EQ(task_xlsx_csv(folder_ / "DATOS.XLSX").value(), std::vector<fs::path>{folder_ / "DATOS.csv"});
  EXPECT_EQ(read_bytes(folder_ / "DATOS.csv"),
            "\xEF\xBB\xBF"
            "x,1\n");

  // What the user reads of a book that does not open is the same as what
  // read_file and check_sheet answer, in Spanish.
  const std::string unknown = "No pude abrir la planilla: no reconozco el formato del archivo";
  EXPECT_EQ(task_xlsx_csv(folder_ / "datos.csv").error(), unknown);
  EXPECT_EQ(task_xlsx_csv(folder_ / "falta.ods").error(),
            fmt::format("No pude abrir {}: No existe el archivo o la carpeta (os error 2)",
                        (folder_ / "falta.ods").string()));
  EXPECT_EQ(
      task_xlsx_csv(folder_ / "x.XLS").error(),
      fmt::format("No pude abrir {}: No existe el archivo o la carpeta (os error 2)", (folder_ / "x.XLS").string()));
  fs::copy_file(folder_ / "datos.csv", folder_ / "datos.XLS");
  EXPECT_EQ(task_xlsx_csv(folder_ / "datos.XLS").error(), unknown);
  EXPECT_EQ(task_xlsx_csv(write("roto.xls", "not a workbook")).error(),
            "No pude abrir la planilla: el archivo está dañado o no es de Office");
  EXPECT_EQ(task_xlsx_csv(write("roto.xlsb", "not a workbook")).error(),
            "No pude abrir la planilla: el archivo está dañado o no es una planilla");
  EXPECT_EQ(task_xlsx_csv(write("clave.ods", testing::ods_encrypted())).error(),
            "El archivo está protegido con contraseña: no lo puedo abrir");
}

TEST_F(CsvWorkbookTest, BooksEncryptedWithTheDefaultPasswordConvertAsThePlainOnes) {
  const fs::path protected_books = fs::path(VELKO_FIXTURES_DIR) / "protected";
  // The book is copied first because the CSV is written next to its input, and the fixtures folder
  // must stay as it is. Errors come back as a text too, so success and refusal are compared in the
  // same way.
  const auto csv_of = [&](const std::string& name) {
    fs::copy_file(protected_books / name, folder_ / name);
    const auto outputs = task_xlsx_csv(folder_ / name);
    if (!outputs) return "error: " + outputs.error();
    return outputs->size() == 1 ? read_bytes(outputs->front()) : std::string("not one sheet");
  };
  // Checked once against the literal, then used as the measure for the protected books, which must
  // give the same bytes.
  const std::string plain = csv_of("plain.xlsx");
  EXPECT_EQ(plain,
            "\xEF\xBB\xBF"
            "nombre,importe\nAna,1.5\nÑandú,42\ntotal,43.5\n");
  for (const std::string name : {"agile-default-password.xlsx", "standard-default-password.xlsx",
                                 "cryptoapi-default-password.xls", "sheet-protection.xls"}) {
    EXPECT_EQ(csv_of(name), plain) << name;
  }
  EXPECT_EQ(csv_of("agile-other-password.xlsx"), "error: El archivo está protegido con contraseña: no lo puedo abrir");
}

// The lists are joined in input order, two paths for each of three inputs. In the second run "b"
// fails, so "c" is never visited, and the result is the error alone, without what "a" had given.
TEST(RunPerFileJoined, JoinsEachInputsListInOrderAndStopsAtTheFirstError) {
  const std::vector<fs::path> paths{"a", "b", "c"};
  const auto joined = run_per_file_joined(paths, [](const fs::path& path) -> FileTaskResult {
    return std::vector<fs::path>{path / "1", path / "2"};
  });
  EXPECT_EQ(joined.value(), (std::vector<fs::path>{"a/1", "a/2", "b/1", "b/2", "c/1", "c/2"}));
  std::vector<fs::path> seen;
  const auto failed = run_per_file_joined(paths, [&](const fs::path& path) -> FileTaskResult {
    seen.push_back(path);
    if (path == "b") return std::unexpected(std::string("mal"));
    return std::vector<fs::path>{};
  });
  EXPECT_EQ(failed.error(), "mal");
  EXPECT_EQ(seen, (std::vector<fs::path>{"a", "b"}));
}

}  // namespace
}  // namespace velko
