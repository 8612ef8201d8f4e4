#include "documents/pdf_text.hpp"

#include <cstring>
#include <memory>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "common/file_io.hpp"
#include "common/read_budget.hpp"

namespace velko {

namespace {

// The PDF library reports damage on standard error by default; the program
// keeps standard error for its own messages, so the reports are kept here
// and the last one becomes the error text of a file that fails to load.
thread_local std::string last_library_message;

void keep_library_message(const std::string& message, void*) {
  constexpr std::string_view kCategory = "error: ";
  last_library_message = std::string_view(message).starts_with(kCategory) ? message.substr(kCategory.size()) : message;
}

void silence_library() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(keep_library_message, nullptr); });
}

// The pages travel back from isolated work as "P" and, for each page, its
// length in 8 bytes and its text; a failure as "E" and its text.
void put_length(std::string& out, std::uint64_t length) {
  char bytes[8];
  std::memcpy(bytes, &length, 8);
  out.append(bytes, 8);
}

std::string extract(std::string_view bytes) {
  silence_library();
  last_library_message.clear();
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) {
    return "E" + (last_library_message.empty() ? std::string("the file could not be read as a PDF document")
                                               : last_library_message);
  }
  if (document->is_locked()) return "Ethe document is encrypted";
  const int count = document->pages();
  std::string out = "P";
  for (int index = 0; index < count; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) {
      // A page the library cannot build reads as a page without text.
      put_length(out, 0);
      continue;
    }
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    put_length(out, utf8.size());
    out.append(utf8.begin(), utf8.end());
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> parse_pages(std::string_view answer) {
  if (answer.starts_with('E')) return std::unexpected(std::string(answer.substr(1)));
  if (!answer.starts_with('P')) return std::unexpected(std::string("the file could not be read as a PDF document"));
  answer.remove_prefix(1);
  std::vector<std::string> pages;
  while (answer.size() >= 8) {
    std::uint64_t length = 0;
    std::memcpy(&length, answer.data(), 8);
    answer.remove_prefix(8);
    if (length > answer.size()) break;
    // The pages count against the read budget as they arrive.
    if (!charge_read_budget(length + 64)) return std::unexpected(std::string(kReadBudgetText));
    pages.emplace_back(answer.substr(0, length));
    answer.remove_prefix(length);
  }
  return pages;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> pdf_page_texts(std::string_view bytes, IsolatedWork* isolated) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string(kPdfTooBigText));
  }
  if (isolated == nullptr) return parse_pages(extract(bytes));
  auto answer = isolated->run([&] { return extract(bytes); }, kPdfExtractionLimits);
  if (!answer) {
    switch (answer.error()) {
      case IsolationFailure::timed_out:
        return std::unexpected(std::string(kPdfTooSlowText));
      case IsolationFailure::out_of_memory:
      case IsolationFailure::too_much_output:
        return std::unexpected(std::string(kPdfTooBigText));
      case IsolationFailure::failed:
        return std::unexpected(std::string("the file could not be read as a PDF document"));
    }
  }
  return parse_pages(*answer);
}

std::expected<std::vector<std::string>, std::string> pdf_page_texts(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path, kDefaultReadBudgetBytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return pdf_page_texts(*bytes, nullptr);
}

}  // namespace velko
