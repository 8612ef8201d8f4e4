/*
 * Opens a workbook from a path, a descriptor or bytes, each form passing on to the next, and hands
 * the bytes to the reader for their format. An encrypted package is decrypted first. Failures
 * travel as texts, some of which are compared by value, so those must stay exactly as their
 * constants.
 */
#include "documents/sheets/workbook.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/encrypted_package.hpp"
#include "documents/sheets/readers.hpp"

namespace velko {

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_bytes(std::string bytes,
                                                                          std::string_view extension) {
  // A password-protected xlsx or xlsb is no ZIP package but a compound file
  // around one: decrypted here and read as the package it is, whatever the
  // extension says.
  if (is_encrypted_office_package(bytes)) {
    auto package = decrypt_office_package(bytes);
    if (!package) return std::unexpected(std::move(package.error()));
    if (extension == "xlsb") return open_xlsb(std::move(*package));
    if (extension == "xlsx" || extension == "xlsm" || extension == "xlam") return open_xlsx(std::move(*package));
    // The package is passed without a move so that it is still whole for the second try; if that
    // fails too, the xlsb reader's error is the one returned.
    if (auto book = open_xlsx(*package)) return book;
    return open_xlsb(std::move(*package));
  }
  // A known extension binds the file to one reader, whose error is returned as it is.
  if (extension == "xls" || extension == "xla") return open_xls(std::move(bytes));
  if (extension == "xlsx" || extension == "xlsm" || extension == "xlam") {
    return open_xlsx(std::move(bytes));
  }
  if (extension == "xlsb") return open_xlsb(std::move(bytes));
  if (extension == "ods") return open_ods(std::move(bytes));
  // No known extension: the first format that opens.
  if (auto book = open_xls(bytes)) return book;
  // Only the last try may move the bytes, since each earlier one must leave them for the next.
  if (auto book = open_xlsx(bytes)) return book;
  if (auto book = open_xlsb(bytes)) return book;
  if (auto book = open_ods(std::move(bytes))) return book;
  return std::unexpected(std::string(kUnknownWorkbookFormatText));
}

// A path need not be valid UTF-8, so it goes through lossy_utf8 before joining the message.
std::string unopened_file_text(const std::filesystem::path& path, std::string_view error) {
  return fmt::format("No pude abrir {}: {}", lossy_utf8(path.string()), error);
}

// The wrapper is known only at run time, so a malformed one throws fmt::format_error instead of
// failing to compile.
std::string workbook_open_error(const std::string& error, std::string_view wrapper) {
  if (error == kPasswordProtectedText || error == kReadBudgetText) return error;
  return fmt::format(fmt::runtime(wrapper), error);
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_file(int fd, std::string_view extension) {
  // A workbook larger than the whole read budget cannot be read within it.
  auto bytes = read_whole_open_file(fd, kDefaultReadBudgetBytes);
  if (!bytes) {
    // The error is recognised by its text, so the limit here must match the one given to the read
    // above. It becomes the budget text, which workbook_open_error leaves unwrapped.
    if (bytes.error() == file_too_large_text(kDefaultReadBudgetBytes))
      return std::unexpected(std::string(kReadBudgetText));
    return std::unexpected(bytes.error());
  }
  return open_workbook_bytes(std::move(*bytes), extension);
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  std::string extension = path.extension().string();
  // The extension comes with its dot, which the format names lack. Case is kept, so ".XLSX"
  // matches none of them and the readers are tried in turn.
  if (!extension.empty()) extension.erase(0, 1);
  return open_workbook_file(fd->get(), extension);
}

}  // namespace velko
