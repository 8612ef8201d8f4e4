// Rows of spreadsheets: check_sheet reviews every row of a workbook's
// chosen sheets, of a csv or tsv table, or of a Word file's tables.

#include <fmt/format.h>

#include <limits>

#include "commands/all_commands.hpp"
#include "common/os_error.hpp"
#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/document_reading.hpp"
#include "documents/paged_loading.hpp"
#include "documents/sheets/sheet_reading.hpp"
#include "documents/sheets/sheet_review.hpp"
#include "files/checked_files.hpp"
#include "files/failure_texts.hpp"
#include "files/user_paths.hpp"

namespace velko {
namespace {

using Text = std::optional<std::string>;

// The table a sheet text names: its ASCII digits read as one number, or
// none (every table) when it holds no digit or the number overflows.
std::optional<std::uint64_t> table_number(const Text& sheet) {
  if (!sheet) return std::nullopt;
  std::optional<std::uint64_t> number;
  for (const char c : *sheet) {
    if (c < '0' || c > '9') continue;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    const std::uint64_t so_far = number.value_or(0);
    if (so_far > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    number = so_far * 10 + digit;
  }
  return number;
}

std::expected<std::string, std::string> review_word_tables(int fd, const std::filesystem::path& resolved,
                                                           const Text& sheet, std::string_view focus) {
  auto document = load_paged_document(fd, resolved, nullptr);
  if (!document) return std::unexpected(std::move(document.error()));
  const auto& tables = document->tables;
  if (tables.empty()) {
    return std::unexpected("Ese Word no tiene tablas para revisar: para buscar algo en el texto usá READ con buscar");
  }
  std::string text = fmt::format("el Word tiene {} tabla(s) (revisé todas las filas en la compu)\n\n", tables.size());
  const auto chosen = table_number(sheet);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (chosen && *chosen != i + 1) continue;
    text += review_sheet(tables[i], fmt::format("tabla {}", i + 1), focus);
    text += '\n';
  }
  return text;
}

std::expected<std::string, std::string> review_file_tables(int fd, const std::filesystem::path& resolved,
                                                           const Text& sheet, std::string_view focus) {
  const std::string extension = lowercase_extension_of(resolved);
  if (extension == "csv" || extension == "tsv") return review_delimited(fd, resolved, focus);
  if (extension == "docx" || extension == "docm") return review_word_tables(fd, resolved, sheet, focus);
  return review_workbook(fd, resolved, sheet, focus);
}

std::expected<std::string, std::string> check_sheet(AppHandle& app, const std::string& path, const Text& sheet,
                                                    const Text& focus) {
  auto checked = check_user_path(app, path);
  if (!checked) return std::unexpected(std::move(checked.error()));
  checked->links = LinkOwners::user_or_root;
  const std::string shown = lossy_utf8(checked->path.string());
  // Opened from the home folder's descriptor: a FIFO or a device is never waited on.
  auto fd = open_checked_file(*checked);
  if (!fd) {
    if (fd.error().kind == OpenFailure::Kind::refused) return std::unexpected(std::move(fd.error().text));
    if (fd.error().kind == OpenFailure::Kind::system) {
      return std::unexpected(fmt::format("No pude abrir {}: {}", shown, os_error_text(fd.error().error)));
    }
    return std::unexpected(missing_file_text(checked->path));
  }
  // One memory budget for the whole review, every sheet of it.
  ReadBudget budget;
  ReadBudgetScope scope(budget);
  auto text = review_file_tables(fd->get(), checked->path, sheet, focus.value_or(std::string{}));
  if (budget.exceeded()) return std::unexpected(std::string(kReadBudgetText));
  if (!text) return std::unexpected(std::move(text.error()));
  return cap_text_length(std::move(*text));
}

}  // namespace

void register_sheet_commands(CommandTable& table) {
  using injected::app;
  table.add("check_sheet", Mode::sync, check_sheet, app, arg<std::string>("path"), arg<Text>("sheet"),
            arg<Text>("focus"));
}

}  // namespace velko
