#pragma once
// Ed25519 signatures in the minisign file format, checked with libsodium.
// Update packages are accepted only when their signature verifies against
// the public key the build configures.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velko {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `text` is the two-line public-key file (a comment line, then the key line).
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);
// The same file as one base64 text, as the application context holds it.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key_base64(std::string_view base64);

// Checks `message` against the four-line signature file `signature_text`:
// the signature over the message (plain "Ed" or BLAKE2b-prehashed "ED"),
// then the global signature over it and the trusted comment. Answers the
// trusted comment, which is then known to be the signer's.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                                        std::string_view signature_text);

}  // namespace velko
