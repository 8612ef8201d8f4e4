/*
 * Checks minisign signatures with libsodium's Ed25519 functions. A key is parsed from its text
 * form, or from that whole text wrapped in base64, and then passed to verify_minisign with the
 * message and the signature text. Two signatures must hold: one over the message, or its hash, and
 * one over the first signature plus the trusted comment. The trusted comment is returned only when
 * both do.
 */
#include "framework/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "common/text.hpp"

namespace velko {

namespace {

// The lines are views into `text`, which must outlive them. A final line break adds no empty line,
// and a trailing "\r" is dropped, which matters for the trusted comment, whose exact bytes are
// signed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// Demands the exact decoded size, so the callers can read at fixed offsets without further checks.
std::expected<std::string, std::string> decode(std::string_view text, std::size_t size, const char* what) {
  auto bytes = base64_decode(trim_blanks(text));
  if (!bytes || bytes->size() != size) return std::unexpected(std::string("malformed ") + what);
  return std::string(bytes->begin(), bytes->end());
}

// sodium_init() returns 0 at first, 1 when already done and -1 on failure, so both 0 and 1 count
// as ready. The result is kept, so a failure is not tried again.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string("malformed public key"));
  // 42 bytes are a 2-byte algorithm, an 8-byte key id and a 32-byte key, hence the offsets 2 and
  // 10 below.
  auto raw = decode(lines[1], 42, "public key");
  if (!raw) return std::unexpected(raw.error());
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("unsupported public key algorithm"));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key_base64(std::string_view base64) {
  auto file = base64_decode(trim_blanks(base64));
  if (!file) return std::unexpected(std::string("malformed public key"));
  return parse_minisign_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                                                        std::string_view signature_text) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library cannot start"));
  auto lines = lines_of(signature_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("malformed signature"));
  // 74 bytes are a 2-byte algorithm, an 8-byte key id and the 64-byte signature.
  auto signature = decode(lines[1], 74, "signature");
  if (!signature) return std::unexpected(signature.error());
  auto global = decode(lines[3], 64, "signature");
  if (!global) return std::unexpected(global.error());

  std::string_view algorithm(signature->data(), 2);
  // Comparing the ids first gives a clearer error for a wrong key; the id proves nothing by
  // itself, and the checks below decide.
  if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
    return std::unexpected(std::string("the signature was made with another key"));
  std::string_view signed_bytes = message;
  std::string prehash;
  // "ED" signs the 64-byte BLAKE2b hash of the message, "Ed" the message itself. `prehash` is
  // declared outside the branch because `signed_bytes` views it until the check.
  if (algorithm == "ED") {
    prehash.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash(reinterpret_cast<unsigned char*>(prehash.data()), prehash.size(), bytes_of(message),
                       message.size(), nullptr, 0);
    signed_bytes = prehash;
  } else if (algorithm != "Ed") {
    return std::unexpected(std::string("unsupported signature algorithm"));
  }
  const unsigned char* sig = bytes_of(*signature) + 10;
  if (crypto_sign_verify_detached(sig, bytes_of(signed_bytes), signed_bytes.size(), key.key.data()) != 0)
    return std::unexpected(std::string("invalid signature"));

  // The trusted comment is covered by the global signature, so it cannot be
  // swapped onto another package's signature.
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes from offset 10, without algorithm or key
  // id, followed by the comment without its "trusted comment: " prefix.
  std::string global_message(signature->data() + 10, 64);
  global_message += trusted;
  if (crypto_sign_verify_detached(bytes_of(*global), bytes_of(global_message), global_message.size(), key.key.data()) !=
      0)
    return std::unexpected(std::string("invalid signature"));
  return std::string(trusted);
}

}  // namespace velko
