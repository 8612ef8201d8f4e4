/*
 * Streams a workbook of one sheet into a ZIP archive on a descriptor. to_descriptor writes the
 * fixed parts first and then begins the sheet part, which stays open while cells arrive. number
 * and text append cell XML to a buffer in State, which opens and closes rows as the row number
 * changes and hands the buffer to the ZIP writer once it is large enough. Cells must come row by
 * row, because a row is closed as soon as another begins. finish must come last, as it closes the
 * XML and the archive.
 */
#include "files/xlsx_writer.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "common/zip/zip_writer.hpp"

namespace velko {
namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// This name is repeated in kContentTypes with a leading "/" and in kWorkbookRelationships relative
// to "xl/"; all three must change together.
constexpr std::string_view kSheetPart = "xl/worksheets/sheet1.xml";

constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "</Types>";

constexpr std::string_view kPackageRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

// "rId1" is the id that the sheet element in kWorkbook refers to, so the two must stay equal.
constexpr std::string_view kWorkbookRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";

constexpr std::string_view kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<bookViews><workbookView/></bookViews>"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

// The one default style every spreadsheet program expects to find.
constexpr std::string_view kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// The sheet is handed to the ZIP writer in pieces of about this size.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The ZIP writer's own refusals, in the words of a workbook.
std::string package_error(std::string error) {
  // The size refusals are tested first, so one that also begins with "zip:" still gets the text
  // about size.
  if (error == kZipArchiveTooLargeText || error.find("4 GiB") != std::string::npos) {
    return "La planilla pasaría de los 4 GB que entran en un archivo xlsx: no la puedo armar";
  }
  if (error.starts_with("zip:")) return "No pude armar el archivo xlsx";
  return error;  // the system's own text
}

// UTF-16 code units of valid UTF-8: one per lead byte, two for the four-byte
// forms (characters outside the Basic Multilingual Plane).
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing: "é", bytes C3 A9, counts 1, and a character whose
    // lead byte is F0 counts 2.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// "A1" style: column letters, then the row counted from 1.
void append_reference(std::string& out, std::uint64_t row, std::uint64_t column) {
  // Four letters are enough because place has already refused columns past 16,384, whose reference
  // is "XFD".
  std::array<char, 4> letters{};
  std::size_t count = 0;
  // The letters have no zero digit, hence the c - 1 in each step, and they come out last first.
  // Column 27 starts with c = 28: 27 % 26 = 1 gives "B", then c = 1 gives "A", and the reversal
  // below makes "AB".
  for (std::uint64_t c = column + 1; c > 0; c = (c - 1) / 26) letters[count++] = static_cast<char>('A' + (c - 1) % 26);
  while (count > 0) out += letters[--count];
  std::array<char, 24> digits{};
  out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), row + 1).ptr);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "_xHHHH_" at `at`: what a reader would take for an escape.
bool escape_at(std::string_view text, std::size_t at) {
  // The length test comes first, so the fixed offsets up to at + 6 stay inside the text.
  if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return false;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex(text[i])) return false;
  }
  return true;
}

void append_escape(std::string& out, unsigned code) { fmt::format_to(std::back_inserter(out), "_x{:04X}_", code); }

// Text as the character data of an inline string.
void append_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (byte < 0x20 && c != '\t' && c != '\n') {
      // A carriage return is escaped as "_x000D_" because an XML reader would turn a raw one into
      // a newline. The other control characters caught here are not allowed in XML at all.
      append_escape(out, byte);
    } else if (c == '_' && escape_at(text, i)) {
      // Escaping the underscore alone is enough: "_x0041_" is written "_x005F_x0041_", which reads
      // back as the seven characters given, not as "A".
      append_escape(out, '_');
    } else if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      // U+FFFE and U+FFFF, which XML does not allow.
      append_escape(out, 0xFFFE | (static_cast<unsigned char>(text[i + 2]) & 1u));
      // The two characters are EF BF BE and EF BF BF, so the last bit picks the code. The escape
      // stands for all three bytes, and the loop's own step passes the first.
      i += 2;
    } else {
      out += c;
    }
  }
}

// "\r" is left out because append_text writes it as an escape, so it never stands as a blank in
// the XML.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

// What lasts between calls: the open archive, the sheet XML not yet handed over and the current
// row. `row` means something only while `row_open` is true, which lets a first cell in row 0 still
// open its row.
struct XlsxSheetWriter::State {
  ZipWriter zip;
  std::string piece;
  std::uint64_t row = 0;
  bool row_open = false;
  bool finished = false;

  explicit State(ZipWriter writer) : zip(std::move(writer)) {}

  std::expected<void, std::string> flush() {
    auto written = zip.write(piece);
    // The buffer is emptied even when the write failed, so a later flush does not send the same
    // XML again.
    piece.clear();
    if (!written) return std::unexpected(package_error(std::move(written.error())));
    return {};
  }

  // Opens the cell's row when it is a new one, and checks the cell's place.
  std::expected<void, std::string> place(std::uint64_t cell_row, std::uint64_t column) {
    // Rows and columns count from 0, so 1,048,575 is the last row accepted. Both limits are tested
    // before anything is appended, so a refused cell leaves the buffer as it was.
    if (cell_row >= kXlsxMaxRows) {
      return std::unexpected(std::string("La planilla tendría más de 1.048.576 filas: no entra en un xlsx"));
    }
    if (column >= kXlsxMaxColumns) {
      return std::unexpected(
          fmt::format("La fila {} tiene datos más allá de la columna 16.384, la última de una planilla", cell_row + 1));
    }
    // Only a change of row is noticed, not its direction: going back to an earlier row would open
    // a second element with the same number. Rows passed over get no element.
    if (row_open && cell_row == row) return {};
    if (row_open) piece += "</row>";
    row = cell_row;
    row_open = true;
    piece += "<row r=\"";
    std::array<char, 24> digits{};
    piece.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), row + 1).ptr);
    piece += "\">";
    return {};
  }

  // Called once a cell's XML is complete. The buffer may exceed kPieceBytes by that last cell,
  // since the size is tested only here.
  std::expected<void, std::string> cell_done() {
    if (piece.size() < kPieceBytes) return {};
    return flush();
  }
};

XlsxSheetWriter::XlsxSheetWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because unique_ptr needs the full State to
// delete it. A writer that was moved from has no state, so its methods must not be called.
XlsxSheetWriter::XlsxSheetWriter(XlsxSheetWriter&&) noexcept = default;
XlsxSheetWriter& XlsxSheetWriter::operator=(XlsxSheetWriter&&) noexcept = default;
XlsxSheetWriter::~XlsxSheetWriter() = default;

std::expected<XlsxSheetWriter, std::string> XlsxSheetWriter::to_descriptor(int fd) {
  auto zip = ZipWriter::to_descriptor(fd);
  if (!zip) return std::unexpected(package_error(std::move(zip.error())));
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"[Content_Types].xml", kContentTypes},
      {"_rels/.rels", kPackageRelationships},
      {"xl/workbook.xml", kWorkbook},
      {"xl/_rels/workbook.xml.rels", kWorkbookRelationships},
      {"xl/styles.xml", kStyles},
  };
  for (const auto& [name, body] : parts) {
    std::string bytes(kXmlDeclaration);
    bytes += body;
    if (auto added = zip->add_file(name, bytes); !added) return std::unexpected(package_error(added.error()));
  }
  if (auto begun = zip->begin_file(kSheetPart); !begun) return std::unexpected(package_error(begun.error()));
  auto state = std::make_unique<State>(std::move(*zip));
  // The sheet's opening XML only waits in the buffer; it reaches the archive with the first flush.
  state->piece = fmt::format("{}<worksheet xmlns=\"{}\"><sheetData>", kXmlDeclaration, kMainNamespace);
  return XlsxSheetWriter(std::move(state));
}

std::expected<void, std::string> XlsxSheetWriter::number(std::uint64_t row, std::uint64_t column,
                                                         std::string_view shortest) {
  State& state = *state_;
  if (auto placed = state.place(row, column); !placed) return placed;
  state.piece += "<c r=\"";
  append_reference(state.piece, row, column);
  state.piece += "\"><v>";
  // The digits go in unescaped, so the caller must pass the plain text of a number.
  state.piece += shortest;
  state.piece += "</v></c>";
  return state.cell_done();
}

std::expected<void, std::string> XlsxSheetWriter::text(std::uint64_t row, std::uint64_t column, std::string_view text) {
  State& state = *state_;
  // Measured before place, so a refused text opens no row, and on the text as given, so the length
  // added by escapes does not count.
  if (utf16_length(text) > kXlsxMaxTextUnits) {
    return std::unexpected(fmt::format(
        "Un campo de la fila {} tiene más de 32.767 caracteres, más de lo que entra en una celda", row + 1));
  }
  if (auto placed = state.place(row, column); !placed) return placed;
  state.piece += "<c r=\"";
  append_reference(state.piece, row, column);
  // Blanks at a text's ends are kept only where the element says so.
  const bool keep_blanks = !text.empty() && (is_blank(text.front()) || is_blank(text.back()));
  // Both forms begin with the quote that closes the cell's reference attribute.
  state.piece += keep_blanks ? "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" : "\" t=\"inlineStr\"><is><t>";
  append_text(state.piece, text);
  state.piece += "</t></is></c>";
  return state.cell_done();
}

std::expected<void, std::string> XlsxSheetWriter::finish() {
  State& state = *state_;
  if (state.finished) return std::unexpected(std::string("No pude armar el archivo xlsx"));
  // Set before the work, so a second call is refused even when the first one failed partway.
  state.finished = true;
  // A sheet without cells has no row to close and ends as an empty sheetData element.
  if (state.row_open) state.piece += "</row>";
  state.piece += "</sheetData></worksheet>";
  // The remaining XML must be flushed before the archive is finished, or the sheet part would lack
  // its end.
  if (auto flushed = state.flush(); !flushed) return flushed;
  if (auto done = state.zip.finish(); !done) return std::unexpected(package_error(std::move(done.error())));
  return {};
}

}  // namespace velko
