/*
 * Turns libarchive's entry names into UTF-8 and holds the calling thread in a UTF-8 locale for an
 * object's lifetime.
 */
#include "files/archive_names.hpp"

#include "common/text.hpp"

namespace velko {

std::string archive_entry_text(const char* utf8, const wchar_t* wide) {
  if (utf8 != nullptr) return lossy_utf8(utf8);
  std::string out;
  if (wide == nullptr) return out;
  for (; *wide != L'\0'; ++wide) {
    const auto code = static_cast<char32_t>(*wide);
    // Surrogates and values past U+10FFFF have no valid UTF-8 form.
    append_utf8(out, code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) ? code : U'\uFFFD');
  }
  return out;
}

Utf8Locale::Utf8Locale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
  if (locale_ != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(locale_);
}

Utf8Locale::~Utf8Locale() {
  // Without a new locale the thread's was never switched, so nothing is restored.
  if (locale_ == static_cast<locale_t>(nullptr)) return;
  ::uselocale(previous_);
  ::freelocale(locale_);
}

}  // namespace velko
