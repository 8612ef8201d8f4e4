#pragma once
// The workbook `csv_xlsx` writes: one sheet, "Sheet1", of numbers and texts,
// streamed row by row into its package as the cells come, so that only a
// piece of the sheet is held at a time.
//
// Numbers are written with the digits the caller gives (the shortest that
// read back as the same double), never rounded by a library's fixed
// precision or spelled after the process's locale. Texts are inline strings
// with the escapes spreadsheet programs read back: characters XML cannot
// hold, and a carriage return, as "_xHHHH_", and an underscore that would
// start such an escape as "_x005F_".

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velko {

// What one sheet holds: columns A to XFD, rows 1 to 1,048,576, and texts of
// at most 32,767 UTF-16 code units (a character outside the Basic
// Multilingual Plane counts twice).
inline constexpr std::uint64_t kXlsxMaxColumns = 16'384;
inline constexpr std::uint64_t kXlsxMaxRows = 1'048'576;
inline constexpr std::size_t kXlsxMaxTextUnits = 32'767;

class XlsxSheetWriter {
 public:
  // A package written at the start of `fd`, which stays the caller's, open.
  // Errors are said in Spanish.
  static std::expected<XlsxSheetWriter, std::string> to_descriptor(int fd);

  XlsxSheetWriter(XlsxSheetWriter&&) noexcept;
  XlsxSheetWriter& operator=(XlsxSheetWriter&&) noexcept;
  ~XlsxSheetWriter();

  // Cells come in row order, and within a row in column order; rows and
  // columns count from 0. A cell past the sheet's limits is refused with a
  // text that names its row.
  //
  // `shortest` is a finite number as std::to_chars writes it shortest.
  std::expected<void, std::string> number(std::uint64_t row, std::uint64_t column, std::string_view shortest);
  // `text` is valid UTF-8 and not empty.
  std::expected<void, std::string> text(std::uint64_t row, std::uint64_t column, std::string_view text);

  // Ends the sheet and the package.
  std::expected<void, std::string> finish();

  struct State;

 private:
  explicit XlsxSheetWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velko
