#pragma once
// The parts of an Office Open XML workbook package (xlsx and xlsb alike):
// the workbook part found through the package relationships, its sheets in
// order and the parts of its shared strings and styles.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <memory>
#include <optional>

#include "documents/sheets/package.hpp"
#include "documents/sheets/workbook.hpp"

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
std::expected<WorkbookParts, std::string> read_workbook_parts(const Package& package, std::string_view default_part);

// The sheets and the date system of a binary workbook part.
std::expected<void, std::string> read_binary_workbook(std::string_view bytes, WorkbookParts& parts);

// What the XML and the binary workbook share: the package, the sheet list
// and the look-up of a sheet by name.
class PackageWorkbook : public Workbook {
 public:
  std::vector<std::string> sheet_names() const override;

 protected:
  // Opens the package and reads its workbook part into `book`.
  template <class Book>
  static std::expected<std::unique_ptr<Workbook>, std::string> open_as(std::unique_ptr<Book> book, std::string bytes,
                                                                       std::string_view default_part) {
    if (auto opened = book->open_package(std::move(bytes), default_part); !opened) {
      return std::unexpected(opened.error());
    }
    return std::unique_ptr<Workbook>(std::move(book));
  }
  std::expected<const WorkbookSheet*, RangeError> find_sheet(std::string_view name) const;

  std::expected<void, std::string> open_package(std::string bytes, std::string_view default_part);

  std::optional<Package> package_;
  WorkbookParts parts_;
};

}  // namespace velko
