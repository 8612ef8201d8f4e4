#include "documents/pdf_text.hpp"

#include <memory>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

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

}  // namespace

std::expected<std::vector<std::string>, std::string> pdf_page_texts(const std::filesystem::path& path) {
  silence_library();
  last_library_message.clear();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string()));
  if (!document) {
    return std::unexpected(last_library_message.empty() ? std::string("the file could not be read as a PDF document")
                                                        : last_library_message);
  }
  if (document->is_locked()) return std::unexpected(std::string("the document is encrypted"));
  const int count = document->pages();
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int index = 0; index < count; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) {
      // A page the library cannot build reads as a page without text.
      texts.emplace_back();
      continue;
    }
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    texts.emplace_back(utf8.begin(), utf8.end());
  }
  return texts;
}

}  // namespace velko
