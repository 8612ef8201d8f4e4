/*
 * Turns a Google Docs document, received as paragraphs and tables of cell texts, into one answer
 * text. JSON paragraphs are checked first, and a bad one comes back as an error text.
 * google_doc_text then converts the paragraphs to units with estimated pages and the tables to
 * grids, both held in one PagedDocument. From there it either reviews the tables or renders the
 * document for the requested pages, search or section. The lists are moved from step to step, so a
 * caller's copy is spent after the call.
 */
#include "documents/google_docs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "documents/paged_rendering.hpp"
#include "documents/read_file_request.hpp"
#include "documents/record_fields.hpp"
#include "documents/sheets/sheet_review.hpp"

namespace velko {
namespace {

constexpr std::uint64_t kBytesPerPage = 3000;
constexpr std::string_view kParagraphRecord = "struct GoogleParagraph";

// An 8-bit unsigned number, or none for null.
std::expected<std::optional<std::uint8_t>, std::string> read_heading(const Record& value) {
  if (value.is_null()) return std::optional<std::uint8_t>{};
  const bool whole = value.is_number_integer() || value.is_number_unsigned();
  if (!whole) return std::unexpected(invalid_type_text(value, "u8"));
  // Bounds the value before the narrowing cast below, which would otherwise wrap: 255 passes,
  // while 256 and -1 are rejected.
  if (value.is_number_unsigned() ? value.get<std::uint64_t>() > 255 : value.get<std::int64_t>() < 0) {
    return std::unexpected(fmt::format("invalid value: {}, expected u8", describe_json_type(value)));
  }
  // An integer that is not unsigned is negative, rejected above.
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
}

std::expected<GoogleParagraph, std::string> paragraph_from_object(const Record& value) {
  GoogleParagraph paragraph;
  // Tells a missing "text" from an empty one: {"text": ""} is accepted, {"heading": 1} is not.
  bool has_text = false;
  // A wrong heading is reported before a wrong text.
  for (const auto& [key, member] : members_in_key_order(value)) {
    if (key == "heading") {
      auto heading = read_heading(*member);
      if (!heading) return std::unexpected(std::move(heading.error()));
      paragraph.heading = *heading;
    } else if (key == "text") {
      auto text = read_string_field(*member);
      if (!text) return std::unexpected(std::move(text.error()));
      paragraph.text = std::move(*text);
      has_text = true;
    }
  }
  if (!has_text) return std::unexpected("missing field `text`");
  return paragraph;
}

}  // namespace

std::expected<GoogleParagraph, std::string> google_paragraph_from_value(const Record& value) {
  if (value.is_object()) return paragraph_from_object(value);
  if (value.is_array()) {
    // The two readers stand in element order, text and then heading, the order of the fields in
    // GoogleParagraph.
    return read_two_field_array<GoogleParagraph>(value, kParagraphRecord, read_string_field, read_heading);
  }
  return std::unexpected(invalid_type_text(value, kParagraphRecord));
}

std::vector<DocParagraph> google_paragraphs_to_units(std::vector<GoogleParagraph> paragraphs) {
  std::vector<DocParagraph> units;
  units.reserve(paragraphs.size());
  std::uint64_t total = 0;
  for (auto& paragraph : paragraphs) {
    // Counted before the page is worked out and before the text is moved away, so a paragraph gets
    // the page on which it ends. Texts of 2000 and 1500 bytes give totals of 2000 and 3500, hence
    // pages 1 and 2. A first paragraph of 7000 bytes lands on page 3, and no unit carries page 1
    // or 2.
    total += paragraph.text.size();
    DocParagraph unit;
    unit.page = total / kBytesPerPage + 1;
    unit.heading = paragraph.heading.has_value();
    // A plain paragraph gets level 0; the heading flag still tells it from a heading sent with
    // level 0.
    unit.level = paragraph.heading.value_or(0);
    unit.text = std::move(paragraph.text);
    units.push_back(std::move(unit));
  }
  return units;
}

std::vector<CellGrid> google_tables_to_grids(std::vector<GoogleTable> tables) {
  std::vector<CellGrid> grids;
  grids.reserve(tables.size());
  for (auto& table : tables) {
    CellGrid grid;
    for (auto& row : table) {
      std::vector<SheetCell> cells;
      cells.reserve(row.size());
      for (auto& text : row) cells.push_back(text_to_cell(std::move(text)));
      grid.push_row(std::move(cells));
    }
    grids.push_back(std::move(grid));
  }
  return grids;
}

std::string review_doc_table(const CellGrid& table, std::size_t number) {
  return review_sheet(table, fmt::format("tabla {}", number), "");
}

std::vector<std::string> review_doc_tables(const std::vector<CellGrid>& tables) {
  std::vector<std::string> reviews;
  reviews.reserve(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) reviews.push_back(review_doc_table(tables[i], i + 1));
  return reviews;
}

std::string google_doc_text(GoogleDocRequest request) {
  PagedDocument document;
  document.paragraphs = google_paragraphs_to_units(std::move(request.paragraphs));
  document.tables = google_tables_to_grids(std::move(request.tables));
  document.kind = "Google Docs";
  document.unit = "página aprox.";

  // An absent flag counts as false. A review covers all the tables and ignores search, pages and
  // section.
  if (request.check_tables.value_or(false)) {
    if (document.tables.empty()) return fmt::format("el documento \"{}\" no tiene tablas", request.title);
    const auto reviews = review_doc_tables(document.tables);
    std::string text;
    for (std::size_t i = 0; i < reviews.size(); ++i) {
      // Line feeds go only between reviews, so the text gets none added at its end.
      if (i > 0) text.push_back('\n');
      text += reviews[i];
    }
    return text;
  }
  // Only search and section are moved out of the request here; title and link stay intact for the
  // call below.
  const DocQuery query{request.pages ? parse_page_range(*request.pages) : std::nullopt, std::move(request.search),
                       std::move(request.section)};
  return fmt::format("google doc \"{}\":\n{}", request.title,
                     render_paged_document(document, query, request.link, kReadBudget));
}

}  // namespace velko
