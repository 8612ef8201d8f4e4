#include "documents/sheets/shared_text.hpp"

namespace velko {
namespace {

const std::shared_ptr<const std::string>& empty_text() {
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}

}  // namespace

SharedText::SharedText() : text_(empty_text()) {}

SharedText::SharedText(std::string text)
    : text_(text.empty() ? empty_text() : std::make_shared<const std::string>(std::move(text))) {}

SharedText SharedText::pooled(std::shared_ptr<const void> pool, const std::string& text) {
  SharedText out;
  if (!text.empty()) out.text_ = std::shared_ptr<const std::string>(std::move(pool), &text);
  return out;
}

}  // namespace velko
