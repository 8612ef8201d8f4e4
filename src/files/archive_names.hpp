#pragma once
// Entry names as libarchive gives them, in UTF-8 whatever the program's
// locale. 7z stores names in UTF-16, and libarchive converts them to the
// locale's character set, which in a C locale would lose every name beyond
// ASCII.

#include <clocale>
#include <string>

#include <locale.h>

namespace velko {

// The name from libarchive's UTF-8 form, or else from its wide form, which
// always converts.
std::string archive_entry_text(const char* utf8, const wchar_t* wide);

// This thread reads in UTF-8 while one lives.
class Utf8Locale {
 public:
  Utf8Locale();
  ~Utf8Locale();
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

}  // namespace velko
