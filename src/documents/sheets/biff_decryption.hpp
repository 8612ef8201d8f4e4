#pragma once
// The record stream of an xls workbook encrypted with RC4, as its FILEPASS
// record describes: the older scheme (an MD5 password key) or the CryptoAPI
// one (SHA-1). Only the formats' default password is tried, as office suites
// do before asking for one; XOR obfuscation is not read.

#include <cstddef>
#include <expected>
#include <string>

namespace velko {

// Decrypts, in place, the records after the FILEPASS record that starts at
// `filepass_offset` of `stream`: their data, never their headers, keyed by
// their place in the stream, a new key every 1024 bytes; the records the
// format leaves in the clear stay as they are. kPasswordProtectedText when
// the default password is not the file's or the scheme is another.
std::expected<void, std::string> decrypt_workbook_stream(std::string& stream, std::size_t filepass_offset);

}  // namespace velko
