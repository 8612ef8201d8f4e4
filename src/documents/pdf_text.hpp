#pragma once
// The text of the pages of a PDF file: of all of them, in page order, or of
// a range of pages.

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/isolated_work.hpp"

namespace velko {

// The limits of one extraction: a crafted page can keep the PDF library busy
// for minutes and take gigabytes, so the library runs in isolated work. The
// memory is that of the whole read, all its workers counted.
inline constexpr IsolationLimits kPdfExtractionLimits{
    .memory_bytes = std::size_t{512} << 20,
    .deadline = std::chrono::milliseconds(8000),
    .output_bytes = std::size_t{256} << 20,
};

// A whole document is read by up to this many workers at once, each with a
// document of its own (the library's objects are never shared between
// threads), and only when there are this many pages per worker; a range's
// pages get a worker each when they are slow to read.
inline constexpr std::size_t kMaxPdfWorkers = 8;
inline constexpr std::size_t kPdfPagesPerWorker = 8;

// The file the bytes are, when they are one the user may read again: its
// path and its version (isolated work may then keep the parsed document
// for the next read of that version). Empty: the bytes are not kept.
struct PdfFile {
  std::string path;
  std::string version;
};

// The error is a Spanish text for a time or memory limit, else the
// extractor's display text. The bytes are the whole file; `isolated` runs
// the library (null: in this thread, without limits); `workers` bounds the
// threads that extract pages (at most kMaxPdfWorkers).
std::expected<std::vector<std::string>, std::string> pdf_page_texts(std::string_view bytes, IsolatedWork* isolated,
                                                                    std::size_t workers = kMaxPdfWorkers,
                                                                    const PdfFile& file = {});

struct PdfPageText {
  std::uint64_t number = 0;  // 1-based
  std::string text;
};

struct PdfPageSelection {
  // The document's pages, counted without reading their text.
  std::uint64_t page_count = 0;
  // In page order: those of the range that exist, and, when none of them
  // has text that is not all white space, the last page that has, if any
  // does, so that a document without any text can be told.
  std::vector<PdfPageText> pages;
};

// Only the pages `first` to `last` (1-based, inclusive, `first` <= `last`)
// are extracted, and, when none of them has text, from the end of the
// document back as many as it takes to find the last page with text.
std::expected<PdfPageSelection, std::string> pdf_range_texts(std::string_view bytes, IsolatedWork* isolated,
                                                             std::uint64_t first, std::uint64_t last,
                                                             const PdfFile& file = {});

// The helper program's job: the answer for its arguments ("all" and a
// worker count, or "range" and the first and last page) and the file's
// bytes, in the form the reading functions above take back. `kept`, when
// given, holds the parsed document and the pages' texts read so far between
// jobs on the same bytes.
std::string pdf_text_helper_job(const std::vector<std::string>& arguments, std::string_view bytes,
                                std::any* kept = nullptr);
// The helper's reading ahead between jobs: after a range, the pages of a
// range as long after it, one page a step, into what `kept` holds. False
// once none is left.
bool pdf_text_read_ahead(std::any& kept);

// The extractor's text for a document that needs a password to open.
inline constexpr std::string_view kPdfLockedText = "the document is encrypted";

inline constexpr std::string_view kPdfTooSlowText = "tarda demasiado";
inline constexpr std::string_view kPdfTooBigText = "necesita demasiada memoria";

}  // namespace velko
