#pragma once
// UTF-8 and the UTF-16 of the Windows calls, converted by the system itself:
// ill-formed input on either side becomes U+FFFD.

#include <string>
#include <string_view>

namespace velko {

std::wstring wide_of_utf8(std::string_view utf8);
std::string utf8_of_wide(std::wstring_view wide);

}  // namespace velko
