#pragma once
// The text of each page of a PDF file, in page order.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/isolated_work.hpp"

namespace velko {

// The limits of one extraction: a crafted page can keep the PDF library busy
// for minutes and take gigabytes, so the library runs in isolated work.
inline constexpr IsolationLimits kPdfExtractionLimits{
    .memory_bytes = std::size_t{1} << 30,
    .deadline = std::chrono::milliseconds(8000),
    .output_bytes = std::size_t{256} << 20,
};

// The error is a Spanish text for a time or memory limit, else the
// extractor's display text. The bytes are the whole file; `isolated` runs
// the library (null: in this thread, without limits).
std::expected<std::vector<std::string>, std::string> pdf_page_texts(std::string_view bytes, IsolatedWork* isolated);
std::expected<std::vector<std::string>, std::string> pdf_page_texts(const std::filesystem::path& path);

inline constexpr std::string_view kPdfTooSlowText = "tarda demasiado";
inline constexpr std::string_view kPdfTooBigText = "necesita demasiada memoria";

}  // namespace velko
