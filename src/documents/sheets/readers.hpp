#pragma once
// The format readers behind open_workbook; each takes the whole file.

#include <expected>
#include <memory>
#include <string>

#include "documents/sheets/workbook.hpp"

namespace velko {

std::expected<std::unique_ptr<Workbook>, std::string> open_xls(std::string bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx(std::string bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb(std::string bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_ods(std::string bytes);

}  // namespace velko
