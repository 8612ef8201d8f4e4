#include "documents/sheets/workbook.hpp"

#include "common/file_io.hpp"
#include "documents/sheets/readers.hpp"

namespace velko {

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_bytes(std::string bytes,
                                                                          std::string_view extension) {
  if (extension == "xls" || extension == "xla") return open_xls(std::move(bytes));
  if (extension == "xlsx" || extension == "xlsm" || extension == "xlam") {
    return open_xlsx(std::move(bytes));
  }
  if (extension == "xlsb") return open_xlsb(std::move(bytes));
  if (extension == "ods") return open_ods(std::move(bytes));
  // No known extension: the first format that opens.
  if (auto book = open_xls(bytes)) return book;
  if (auto book = open_xlsx(bytes)) return book;
  if (auto book = open_xlsb(bytes)) return book;
  if (auto book = open_ods(std::move(bytes))) return book;
  return std::unexpected("Cannot detect file format");
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return open_workbook_bytes(std::move(*bytes), extension);
}

}  // namespace velko
