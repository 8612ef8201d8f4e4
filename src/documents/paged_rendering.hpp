#pragma once
// What the model reads of a paged document: a search, a page range, a
// section, the whole text, or, when the whole text is over the budget, a
// map of the document with its index and hints for the next request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/paged_document.hpp"

namespace velko {

struct DocQuery {
  // Two page numbers in the order the caller wrote them.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> pages;
  std::optional<std::string> search;
  std::optional<std::string> section;
};

// `name` goes into the READ and CHECK hints; `budget` limits the whole text.
std::string render_paged_document(const PagedDocument& document, const DocQuery& query, std::string_view name,
                                  std::size_t budget);

std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_page_range(std::string_view text);
std::vector<std::uint64_t> collect_numbers(std::string_view text);
// Grave, acute and diaeresis on lower-case vowels become the plain vowel.
std::string fold_accents(std::string_view text);
std::vector<std::string> collect_search_words(std::string_view folded);
std::vector<const DocParagraph*> collect_headings(const std::vector<DocParagraph>& paragraphs);
std::vector<const DocParagraph*> collect_main_headings(const std::vector<const DocParagraph*>& headings,
                                                       std::uint8_t cut_off);
std::vector<std::string_view> collect_paragraphs_in_pages(const std::vector<DocParagraph>& paragraphs,
                                                          std::uint64_t first, std::uint64_t last);

}  // namespace velko
