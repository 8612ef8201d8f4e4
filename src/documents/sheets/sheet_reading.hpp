#pragma once
// Workbooks and delimited tables as read_file and check_sheet answer them,
// before the final cut to the budget.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velko {

inline constexpr std::size_t sheet_text_budget = 30'000;

// Each reader takes the file already open for reading (`fd`, a regular
// file, read from its start) and the path it names, for its messages and
// its format; the path forms open it themselves.

// read_file on xlsx, xlsm, xlsb, xls, ods: every chosen sheet rendered
// under the header that names all sheets.
std::expected<std::string, std::string> read_workbook_text(int fd, const std::filesystem::path& resolved,
                                                           const std::optional<std::string>& sheet,
                                                           const std::optional<std::string>& rows,
                                                           const std::optional<std::string>& columns);
std::expected<std::string, std::string> read_workbook_text(const std::filesystem::path& resolved,
                                                           const std::optional<std::string>& sheet,
                                                           const std::optional<std::string>& rows,
                                                           const std::optional<std::string>& columns);

// read_file on csv and tsv: the table rendered under the file name, with
// `path_argument` (the path as the call wrote it) in its hint.
std::expected<std::string, std::string> read_delimited_text(int fd, const std::filesystem::path& resolved,
                                                            std::string_view path_argument,
                                                            const std::optional<std::string>& rows,
                                                            const std::optional<std::string>& columns);

// check_sheet on a workbook: the reviews of the chosen sheets.
std::expected<std::string, std::string> review_workbook(int fd, const std::filesystem::path& resolved,
                                                        const std::optional<std::string>& sheet,
                                                        std::string_view focus);
std::expected<std::string, std::string> review_workbook(const std::filesystem::path& resolved,
                                                        const std::optional<std::string>& sheet,
                                                        std::string_view focus);

// check_sheet on csv and tsv: the review of the table alone.
std::expected<std::string, std::string> review_delimited(int fd, const std::filesystem::path& resolved,
                                                         std::string_view focus);

}  // namespace velko
