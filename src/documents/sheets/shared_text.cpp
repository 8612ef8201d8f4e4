/*
 * Both ways of making a text end in an aliased pointer: it points at the first character but
 * shares its holder's lifetime.
 */
#include "documents/sheets/shared_text.hpp"

namespace velko {

SharedText::SharedText(std::string text) {
  if (text.empty()) return;
  auto owned = std::make_shared<const std::string>(std::move(text));
  size_ = owned->size();
  // Taken before owned is moved from, since owned is null afterwards.
  const char* first = owned->data();
  data_ = std::shared_ptr<const char>(std::move(owned), first);
}

SharedText SharedText::pooled(std::shared_ptr<const void> pool, std::string_view text) {
  SharedText out;
  if (text.empty()) return out;
  out.size_ = text.size();
  out.data_ = std::shared_ptr<const char>(std::move(pool), text.data());
  return out;
}

}  // namespace velko
