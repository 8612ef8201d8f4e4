#pragma once
// A document read by pages: its paragraphs in order, each with its page or
// slide, and the Word document's tables.

#include <cstdint>
#include <string>
#include <vector>

#include "documents/sheets/cell_grid.hpp"

namespace velko {

struct DocParagraph {
  // From a file: never empty, no white space at either end. From Google Docs:
  // exactly as sent, so it may be empty or only blanks.
  std::string text;
  // 1-based; never decreases along a document.
  std::uint64_t page = 1;
  bool heading = false;
  // 1 is the top level (Google Docs levels come as given, 0 to 255); read
  // only when `heading` is set.
  std::uint8_t level = 0;

  bool operator==(const DocParagraph&) const = default;
};

struct PagedDocument {
  std::vector<DocParagraph> paragraphs;
  // Word's top-level tables; the paragraph "[tabla N]" marks where table N ended.
  std::vector<CellGrid> tables;
  // "Word", "PowerPoint", "PDF" or "Google Docs".
  std::string kind;
  // One page of this kind: "página aprox.", "diapositiva" or "página".
  std::string unit;
  // The pages the file says it has (a PDF's), those without text among
  // them; 0 when the pages are only what the paragraphs reach.
  std::uint64_t pages = 0;
};

}  // namespace velko
