#pragma once
// Reads a Word (docx, docm), PowerPoint (pptx) or PDF file into a
// PagedDocument. Word and PowerPoint parts go through forward tag scanners
// that look only for "<" and ">" and build no tree.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/zip/zip_reader.hpp"
#include "documents/paged_document.hpp"
#include "documents/tag_scanner.hpp"
#include "platform/isolated_work.hpp"

namespace velko {

// The error is the Spanish text the user sees. The file is open for
// reading (`fd`, a regular file); `path` names its kind and its messages.
// Paragraphs and table cells count against the call's read budget; a PDF's
// text is extracted in `isolated` work (null: in this thread, no limits).
// With `pages` (two page numbers in either order) a PDF is read only as far
// as rendering those pages needs: their lines, and those of its last page
// with text, which tells the page count; no line is marked a heading.
std::expected<PagedDocument, std::string> load_paged_document(
    int fd, const std::filesystem::path& path, IsolatedWork* isolated,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pages = std::nullopt);
// The same, opening the path, with the PDF library in this thread.
std::expected<PagedDocument, std::string> load_paged_document(const std::filesystem::path& path);

// Whether a file is a password-protected Office Open XML document.
bool is_password_protected(int fd);

// An entry's text, checked as UTF-8, handed to `sink` piece by piece as it
// inflates (never cut inside a character).
std::expected<void, ZipError> stream_text_entry(ZipArchive& archive, std::string_view name,
                                                const std::function<bool(std::string_view)>& sink);

struct WordScan;

// The Word body scanner, fed the part piece by piece as it inflates. Its
// paragraphs and table cells count against the call's read budget; once it
// is spent the scan stops.
class WordScanner {
 public:
  WordScanner();
  ~WordScanner();
  WordScanner(const WordScanner&) = delete;
  WordScanner& operator=(const WordScanner&) = delete;
  void feed(std::string_view piece);
  bool over_budget() const;
  PagedDocument finish();

 private:
  std::unique_ptr<WordScan> scan_;
  TagScanner tags_;
};

// The same for one slide's paragraphs.
class SlideScanner {
 public:
  SlideScanner();
  SlideScanner(const SlideScanner&) = delete;
  SlideScanner& operator=(const SlideScanner&) = delete;
  void feed(std::string_view piece);
  bool over_budget() const { return over_budget_; }
  std::vector<std::string> finish();

 private:
  TagScanner tags_;
  std::string buffer_;
  std::vector<std::string> paragraphs_;
  bool over_budget_ = false;
};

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
