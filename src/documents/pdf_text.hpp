#pragma once
// The text of each page of a PDF file, in page order.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velko {

// The error is the extractor's display text.
std::expected<std::vector<std::string>, std::string> pdf_page_texts(const std::filesystem::path& path);

}  // namespace velko
