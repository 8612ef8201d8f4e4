#pragma once
// The package inside a password-protected Office Open XML file: a compound
// file whose "EncryptionInfo" stream describes how "EncryptedPackage" was
// encrypted, in the agile scheme (an XML description: a hashed and spun
// password key, AES-CBC in 4096-byte segments) or the standard one (a
// binary description: a SHA-1 password key, AES-ECB). Only the formats'
// default password is tried, as office suites do before asking for one.

#include <expected>
#include <string>
#include <string_view>

namespace velko {

// The decrypted package (ZIP bytes, counted against the call's read
// budget); kPasswordProtectedText when the default password is not the
// file's, or the encryption is one these schemes do not describe.
std::expected<std::string, std::string> decrypt_office_package(std::string_view compound_bytes);

}  // namespace velko
