#pragma once
// google_doc_text: a Google Docs document the interface fetched through the
// relay (title, paragraphs with heading levels, tables as rows of cell
// texts), answered like a Word document: paged, searched, cut to a section
// or mapped; or, on request, the review of its tables.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "documents/paged_document.hpp"
#include "documents/sheets/cell_grid.hpp"

namespace velko {

struct GoogleParagraph {
  std::string text;
  // The heading level; none for a plain paragraph.
  std::optional<std::uint8_t> heading;

  bool operator==(const GoogleParagraph&) const = default;
};

// Rows of cell texts; rows may differ in length.
using GoogleTable = std::vector<std::vector<std::string>>;

struct GoogleDocRequest {
  std::string title;
  std::vector<GoogleParagraph> paragraphs;
  std::vector<GoogleTable> tables;
  std::optional<std::string> search;
  std::optional<std::string> pages;
  std::optional<std::string> section;
  std::optional<bool> check_tables;
  // The document's link: its name in the hints for further reading.
  std::string link;
};

// Reads a paragraph as the interface sends it: an object with "text" and an
// optional "heading" (keys read in sorted order, others ignored), or an
// array [text, heading]. The error is the JSON reader's wording.
std::expected<GoogleParagraph, std::string> google_paragraph_from_value(const Record& value);

// Never fails: every rejection comes from reading the arguments.
std::string google_doc_text(GoogleDocRequest request);

// Texts as sent, pages estimated from the running UTF-8 byte total, levels
// unchanged.
std::vector<DocParagraph> google_paragraphs_to_units(std::vector<GoogleParagraph> paragraphs);
std::vector<CellGrid> google_tables_to_grids(std::vector<GoogleTable> tables);
std::vector<std::string> review_doc_tables(const std::vector<CellGrid>& tables);
// The review of table `number` (counted from 1), labelled "tabla N".
std::string review_doc_table(const CellGrid& table, std::size_t number);

}  // namespace velko
