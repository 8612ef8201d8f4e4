// The text functions that need ICU, apart from the rest of common/text, so
// that a build without ICU (the Windows backend's) can take the others.
#include <unicode/stringoptions.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>

#include "common/text.hpp"

namespace velko {

std::u16string utf16_units(std::string_view utf8) {
  if (utf8.empty()) return {};
  const std::string input = lossy_utf8(utf8);
  // Every UTF-8 sequence gives at most as many units as it has bytes.
  std::u16string out(input.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, input.data(),
                       static_cast<int32_t>(input.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string lossy_utf8_of_utf16(std::u16string_view units) {
  if (units.empty()) return {};
  // A unit gives at most three bytes.
  std::string out(units.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string to_lower_unicode(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(utf8);

  const std::string input = lossy_utf8(utf8);
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return input;
  std::string out(input.size() + input.size() / 2 + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t length = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), input.data(),
                                                static_cast<int32_t>(input.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(length));
    ucasemap_close(map);
    return out;
  }
  ucasemap_close(map);
  return input;
}

}  // namespace velko
