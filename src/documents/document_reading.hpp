#pragma once
// read_file: one of the user's files as text for the model, chosen by
// extension, every answer cut to the budget.
//
// Workbooks and delimited tables are read by documents/sheets
// (sheet_reading.hpp) and plug into the dispatch when it is there.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/read_file_request.hpp"
#include "host/app_handle.hpp"
#include "platform/isolated_work.hpp"

namespace velko {

class ZipArchive;

enum class DocumentReader { workbook, paged, delimited, open_document, archive, plain_text };

// By the lower-cased extension (empty when there is none).
DocumentReader reader_for_extension(std::string_view extension);

std::expected<std::string, std::string> read_file(AppHandle& app, const ReadFileRequest& request);

// The same after path resolution: `resolved` is the checked absolute path.
// `isolated` runs the PDF library (null: in this thread, without limits).
// Every reading call has its own memory budget (kDefaultReadBudgetBytes):
// a file whose cells, paragraphs or pages would pass it answers
// kReadBudgetText.
std::expected<std::string, std::string> read_resolved_file(const std::filesystem::path& resolved,
                                                           const ReadFileRequest& request,
                                                           IsolatedWork* isolated = nullptr);

// The text unchanged up to the budget, else its first kReadBudget
// characters and a note with the total.
std::string cap_text_length(std::string text);

std::optional<std::string> search_or_sheet(const std::optional<std::string>& search,
                                           const std::optional<std::string>& sheet);
std::optional<std::string> search_unless_rows(std::optional<std::string> candidate, bool rows_present);

// Plain text, already capped: the file is streamed, so only the kept
// characters and the total count stay in memory.
std::expected<std::string, std::string> read_plain_text(const std::filesystem::path& path);
std::expected<std::string, std::string> read_plain_text(int fd, const std::filesystem::path& path);

std::expected<std::string, std::string> read_odt_text(const std::filesystem::path& path);
std::expected<std::string, std::string> read_odp_text(const std::filesystem::path& path);
std::vector<std::string> find_content_xml_entry(const ZipArchive& archive);
std::string xml_text_with_breaks(std::string_view xml);

}  // namespace velko
