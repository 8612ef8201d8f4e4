#pragma once
// The parts of an Office Open XML workbook package (xlsx and xlsb alike):
// the workbook part found through the package relationships, its sheets in
// order and the parts of its shared strings and styles.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "documents/sheets/package.hpp"

namespace velko {

struct WorkbookSheet {
  std::string name;
  std::string relationship_id;
  std::string part;  // resolved package path
};

struct WorkbookParts {
  std::vector<WorkbookSheet> sheets;
  bool date1904 = false;
  std::string shared_strings;
  std::string styles;
};

// `default_part` is "xl/workbook.xml" or "xl/workbook.bin"; a part whose
// name ends in ".bin" is read as binary records.
std::expected<WorkbookParts, std::string> read_workbook_parts(const Package& package,
                                                              std::string_view default_part);

// The sheets and the date system of a binary workbook part.
std::expected<void, std::string> read_binary_workbook(std::string_view bytes, WorkbookParts& parts);


}  // namespace velko
