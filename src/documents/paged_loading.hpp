#pragma once
// Reads a Word (docx, docm), PowerPoint (pptx) or PDF file into a
// PagedDocument. Word and PowerPoint parts go through forward tag scanners
// that look only for "<" and ">" and build no tree.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "documents/paged_document.hpp"

namespace velko {

class ZipArchive;

// The error is the Spanish text the user sees.
std::expected<PagedDocument, std::string> load_paged_document(const std::filesystem::path& path);

// The scanners over one XML part, for callers that already hold its text.
PagedDocument scan_word_document(std::string_view document_xml);
std::vector<std::string> scan_slide_paragraphs(std::string_view slide_xml);
PagedDocument pdf_document_from_pages(const std::vector<std::string>& page_texts);

// "&lt;", "&gt;", "&quot;", "&apos;" and finally "&amp;"; other references stay.
std::string unescape_xml_entities(std::string_view text);
std::string digits_of_name(std::string_view name);
std::uint32_t number_in_name(std::string_view name);
bool is_slide_entry(std::string_view name);
std::vector<std::string> collect_slide_entries(const ZipArchive& archive);
void sort_by_number_in_name(std::vector<std::string>& names);

// The file name's extension, lower-cased; empty when there is none.
std::string lowercase_extension_of(const std::filesystem::path& path);

}  // namespace velko
