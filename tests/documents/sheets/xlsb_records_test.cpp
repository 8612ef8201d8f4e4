// Binary workbooks built record by record: the package, the sheet list, the
// shared strings, the styles and the cell records a sheet part holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/zip/zip_fixture.hpp"
#include "documents/sheets/table_sources.hpp"
#include "documents/sheets/workbook.hpp"

namespace velko {
namespace {

// Record types of the binary workbook parts.
enum : std::uint32_t {
  row_header = 0,
  cell_blank = 1,
  cell_rk = 2,
  cell_error = 3,
  cell_bool = 4,
  cell_real = 5,
  cell_inline = 6,
  cell_shared = 7,
  formula_string = 8,
  formula_number = 9,
  formula_bool = 10,
  formula_error = 11,
  shared_item = 19,
  number_format = 44,
  cell_format = 47,
  begin_sheet = 129,
  end_sheet = 130,
  begin_book = 131,
  end_book = 132,
  begin_sheets = 143,
  end_sheets = 144,
  begin_sheet_data = 145,
  end_sheet_data = 146,
  workbook_properties = 153,
  bundle_sheet = 156,
  begin_shared = 159,
  end_shared = 160,
  begin_formats = 615,
  end_formats = 616,
  begin_cell_formats = 617,
  end_cell_formats = 618,
};

void put_u8(std::string& out, std::uint32_t v) { out += static_cast<char>(v & 0xFF); }
void put_u16(std::string& out, std::uint32_t v) { testing::put16(out, v); }
void put_u32(std::string& out, std::uint32_t v) { testing::put32(out, v); }
void put_f64(std::string& out, double v) {
  char bytes[8];
  std::memcpy(bytes, &v, 8);
  out.append(bytes, 8);
}
// A count of UTF-16 units, then the units.
void put_wide(std::string& out, std::u16string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  for (const char16_t unit : text) put_u16(out, unit);
}

// Type and size are each written 7 bits a byte, the high bit saying more
// follows.
std::string record(std::uint32_t type, const std::string& data = {}) {
  std::string out;
  const auto put_varint = [&](std::uint32_t v) {
    do {
      std::uint32_t byte = v & 0x7F;
      v >>= 7;
      if (v != 0) byte |= 0x80;
      put_u8(out, byte);
    } while (v != 0);
  };
  put_varint(type);
  put_varint(static_cast<std::uint32_t>(data.size()));
  return out + data;
}

std::string row(std::uint32_t index) {
  std::string d;
  put_u32(d, index);
  put_u32(d, 0);    // format
  put_u16(d, 300);  // height
  put_u16(d, 0);
  put_u8(d, 0);
  put_u32(d, 0);  // no column spans
  return record(row_header, d);
}

// Column, then the style in the low 24 bits of the next word.
std::string cell(std::uint32_t type, std::uint32_t column, std::uint32_t style, const std::string& value) {
  std::string d;
  put_u32(d, column);
  put_u32(d, style);
  return record(type, d + value);
}
std::string u8_value(std::uint32_t v) {
  std::string d;
  put_u8(d, v);
  return d;
}
std::string u32_value(std::uint32_t v) {
  std::string d;
  put_u32(d, v);
  return d;
}
std::string f64_value(double v) {
  std::string d;
  put_f64(d, v);
  return d;
}
std::string wide_value(std::u16string_view text) {
  std::string d;
  put_wide(d, text);
  return d;
}
// What follows a formula's cached value: its flags and a formula of one
// token (an integer), then no extra data.
std::string formula_tail() {
  std::string d;
  put_u16(d, 0);
  put_u32(d, 3);
  d += "\x1E\x2A";
  d += '\0';
  put_u32(d, 0);
  return d;
}

std::string sheet_part(const std::string& cells) {
  return record(begin_sheet) + record(begin_sheet_data) + cells + record(end_sheet_data) + record(end_sheet);
}

struct SheetEntry {
  std::u16string name;
  std::string relationship;
};

std::string workbook_part(const std::vector<SheetEntry>& sheets, bool date1904) {
  std::string properties;
  put_u32(properties, date1904 ? 0x01 : 0x00);
  put_u32(properties, 0);
  put_wide(properties, u"");
  std::string out = record(begin_book) + record(workbook_properties, properties) + record(begin_sheets);
  std::uint32_t tab = 1;
  for (const auto& sheet : sheets) {
    std::string d;
    put_u32(d, 0);  // visible
    put_u32(d, tab++);
    put_wide(d, std::u16string(sheet.relationship.begin(), sheet.relationship.end()));
    put_wide(d, sheet.name);
    out += record(bundle_sheet, d);
  }
  return out + record(end_sheets) + record(end_book);
}

std::string shared_strings_part(const std::vector<std::u16string>& items) {
  std::string counts;
  put_u32(counts, static_cast<std::uint32_t>(items.size()));
  put_u32(counts, static_cast<std::uint32_t>(items.size()));
  std::string out = record(begin_shared, counts);
  for (const auto& item : items) out += record(shared_item, u8_value(0) + wide_value(item));
  return out + record(end_shared);
}

// Cell formats: 0 general, 1 the built-in date 14, 2 a custom time of day.
std::string styles_part() {
  std::string custom;
  put_u16(custom, 164);
  put_wide(custom, u"hh:mm");
  std::string out = record(begin_formats, u32_value(1)) + record(number_format, custom) + record(end_formats);
  out += record(begin_cell_formats, u32_value(3));
  for (const std::uint32_t format : {0u, 14u, 164u}) {
    std::string d;
    put_u16(d, 0xFFFF);  // parent
    put_u16(d, format);
    d.append(12, '\0');
    out += record(cell_format, d);
  }
  return out + record(end_cell_formats);
}

// The sheets Resumen (empty) and Ventas, each found through the workbook's
// relationships rather than by its position.
std::string make_xlsb(const std::string& ventas_part, bool date1904 = false) {
  const std::string rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string root_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      rel_type +
      "officeDocument\" Target=\"xl/workbook.bin\"/>"
      "</Relationships>";
  const std::string workbook_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      rel_type +
      "worksheet\" Target=\"worksheets/sheet2.bin\"/>"
      "<Relationship Id=\"rId2\" Type=\"" +
      rel_type +
      "worksheet\" Target=\"worksheets/sheet1.bin\"/>"
      "<Relationship Id=\"rId3\" Type=\"" +
      rel_type +
      "sharedStrings\" Target=\"sharedStrings.bin\"/>"
      "<Relationship Id=\"rId4\" Type=\"" +
      rel_type +
      "styles\" Target=\"styles.bin\"/>"
      "</Relationships>";
  return testing::build_zip({
      {.name = "_rels/.rels", .data = root_rels},
      {.name = "xl/workbook.bin", .data = workbook_part({{u"Resumen", "rId1"}, {u"Ventas", "rId2"}}, date1904)},
      {.name = "xl/_rels/workbook.bin.rels", .data = workbook_rels},
      {.name = "xl/sharedStrings.bin", .data = shared_strings_part({u"Nombre", u"A\u00F1o \U0001F600"})},
      {.name = "xl/styles.bin", .data = styles_part()},
      {.name = "xl/worksheets/sheet1.bin", .data = ventas_part},
      {.name = "xl/worksheets/sheet2.bin", .data = sheet_part("")},
  });
}

struct ReadSheet {
  std::vector<std::string> names;
  CellGrid grid;
};

ReadSheet read_sheet(const std::string& bytes, std::string_view sheet) {
  auto book = open_workbook_bytes(bytes, "xlsb");
  EXPECT_TRUE(book.has_value()) << (book ? "" : book.error());
  if (!book) return {};
  ReadSheet read{.names = (*book)->sheet_names(), .grid = {}};
  auto range = (*book)->read_range(sheet);
  EXPECT_TRUE(range.has_value()) << (range ? "" : range.error().text);
  if (range) read.grid = grid_from_range(*range);
  return read;
}

TEST(XlsbRecords, ReadsCachedValuesOfEveryCellRecord) {
  const std::string cells = row(4) + cell(cell_real, 2, 0, f64_value(3.5)) + cell(cell_shared, 3, 0, u32_value(1)) +
                            cell(cell_bool, 4, 0, u8_value(1)) + cell(cell_error, 5, 0, u8_value(0x07)) + row(5) +
                            cell(formula_number, 2, 0, f64_value(42) + formula_tail()) +
                            cell(formula_string, 3, 0, wide_value(u"hola") + formula_tail()) +
                            cell(formula_bool, 4, 0, u8_value(0) + formula_tail()) +
                            cell(formula_error, 5, 0, u8_value(0x2A) + formula_tail()) +
                            // RK: an integer shifted by two with bit 1 set; bit 0 divides by 100.
                            row(6) + cell(cell_rk, 2, 0, u32_value((100u << 2) | 0x02)) +
                            cell(cell_rk, 3, 0, u32_value((1234u << 2) | 0x03)) +
                            cell(cell_inline, 4, 0, wide_value(u"suelto")) +
                            cell(cell_shared, 5, 0, u32_value(99)) +  // no such shared string
                            cell(cell_blank, 6, 0, "");               // formatted but without a value
  const ReadSheet read = read_sheet(make_xlsb(sheet_part(cells)), "Ventas");
  EXPECT_EQ(read.names, (std::vector<std::string>{"Resumen", "Ventas"}));
  EXPECT_EQ(read.grid.start_row, 4u);
  EXPECT_EQ(read.grid.start_col, 2u);
  const std::vector<std::vector<SheetCell>> expected = {
      {SheetCell::number(3.5), SheetCell::text("Año 😀"), SheetCell::boolean(true), SheetCell::error("#Div0")},
      {SheetCell::number(42), SheetCell::text("hola"), SheetCell::boolean(false), SheetCell::error("#NA")},
      {SheetCell::number(100), SheetCell::number(12.34), SheetCell::text("suelto"), SheetCell::empty()},
  };
  EXPECT_EQ(dense_rows(read.grid), expected);

  const ReadSheet empty = read_sheet(make_xlsb(sheet_part(cells)), "Resumen");
  EXPECT_TRUE(empty.grid.filled.empty());
  EXPECT_EQ(empty.grid.start_row, 0u);
  EXPECT_EQ(empty.grid.start_col, 0u);
}

TEST(XlsbRecords, ErrorCodesMapToTheEightKinds) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0x00, "#Null"}, {0x07, "#Div0"}, {0x0F, "#Value"}, {0x17, "#Ref"},
      {0x1D, "#Name"}, {0x24, "#Num"},  {0x2A, "#NA"},    {0x2B, "#GettingData"},
  };
  std::string cells = row(0);
  std::vector<SheetCell> expected;
  for (std::uint32_t i = 0; i < cases.size(); ++i) {
    cells += cell(cell_error, i, 0, u8_value(cases[i].first));
    expected.push_back(SheetCell::error(cases[i].second));
  }
  EXPECT_EQ(dense_rows(read_sheet(make_xlsb(sheet_part(cells)), "Ventas").grid),
            (std::vector<std::vector<SheetCell>>{expected}));
}

TEST(XlsbRecords, DatesFollowTheCellFormatAndTheDateSystem) {
  // 43538 days after 1 January 1904 is 15 March 2023; from 1900 it is 2019.
  const std::string cells = row(0) + cell(cell_real, 0, 1, f64_value(43538.25)) +
                            cell(cell_real, 1, 2, f64_value(0.75)) + cell(cell_real, 2, 0, f64_value(43538));
  const std::vector<std::pair<bool, std::string>> cases = {{true, "15/03/2023"}, {false, "14/03/2019"}};
  for (const auto& [date1904, date] : cases) {
    EXPECT_EQ(dense_rows(read_sheet(make_xlsb(sheet_part(cells), date1904), "Ventas").grid),
              (std::vector<std::vector<SheetCell>>{
                  {SheetCell::date(date), SheetCell::date("18:00"), SheetCell::number(43538)}}))
        << "date1904 " << date1904;
  }
}

TEST(XlsbRecords, ACutRecordEndsTheSheetWithTheCellsBeforeIt) {
  std::string part = sheet_part(row(0) + cell(cell_real, 0, 0, f64_value(1)) + cell(cell_real, 1, 0, f64_value(2)));
  // Without its closing records and the last three bytes of the second value.
  part.resize(part.size() - (record(end_sheet_data) + record(end_sheet)).size() - 3);
  const ReadSheet read = read_sheet(make_xlsb(part), "Ventas");
  EXPECT_EQ(dense_rows(read.grid), (std::vector<std::vector<SheetCell>>{{SheetCell::number(1)}}));
}

}  // namespace
}  // namespace velko
