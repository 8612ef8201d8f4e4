/*
 * Hashing, key spinning, AES and RC4 decryption and base64 decoding, done with Nettle on bytes
 * held in strings. The digest functions pick a Nettle hash description at run time and size their
 * context from it. Both AES modes first build a decryptor from the key's length, then hand its
 * context and function to Nettle. Their bad key, IV or data sizes come back as none rather than
 * reaching the library. Only the RC4 stream keeps state between calls, so the order of its calls
 * matters.
 */
#include "documents/sheets/office_ciphers.hpp"

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/base64.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <array>
#include <vector>

namespace velko {
namespace {

// SHA-512 is the fall-through result, so an enumerator added without a case of its own would be
// hashed as SHA-512.
const nettle_hash& hash_of(OfficeHash kind) {
  switch (kind) {
    case OfficeHash::md5:
      return nettle_md5;
    case OfficeHash::sha1:
      return nettle_sha1;
    case OfficeHash::sha256:
      return nettle_sha256;
    case OfficeHash::sha384:
      return nettle_sha384;
    case OfficeHash::sha512:
      break;
  }
  return nettle_sha512;
}

const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
std::uint8_t* bytes_of(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

// An AES key schedule for decryption, of whichever size the key has.
class AesDecryptor {
 public:
  // The key's length picks the AES variant. Each lambda casts the untyped context back to the
  // union member whose key was just set, so the two must stay paired.
  static std::optional<AesDecryptor> make(std::string_view key) {
    AesDecryptor aes;
    switch (key.size()) {
      case 16:
        aes128_set_decrypt_key(&aes.context_.a128, bytes_of(key));
        aes.decrypt_ = [](const void* c, std::size_t n, std::uint8_t* d, const std::uint8_t* s) {
          aes128_decrypt(static_cast<const aes128_ctx*>(c), n, d, s);
        };
        return aes;
      case 24:
        aes192_set_decrypt_key(&aes.context_.a192, bytes_of(key));
        aes.decrypt_ = [](const void* c, std::size_t n, std::uint8_t* d, const std::uint8_t* s) {
          aes192_decrypt(static_cast<const aes192_ctx*>(c), n, d, s);
        };
        return aes;
      case 32:
        aes256_set_decrypt_key(&aes.context_.a256, bytes_of(key));
        aes.decrypt_ = [](const void* c, std::size_t n, std::uint8_t* d, const std::uint8_t* s) {
          aes256_decrypt(static_cast<const aes256_ctx*>(c), n, d, s);
        };
        return aes;
      default:
        return std::nullopt;
    }
  }
  // Taken from the object at each call and never stored, so the pointer stays right after the
  // decryptor has been copied or moved into an optional.
  const void* context() const { return &context_; }
  nettle_cipher_func* function() const { return decrypt_; }

 private:
  AesDecryptor() = default;
  union Context {
    aes128_ctx a128;
    aes192_ctx a192;
    aes256_ctx a256;
  } context_{};
  nettle_cipher_func* decrypt_ = nullptr;
};

}  // namespace

// Each character gets a zero high byte, which is UTF-16 only for ASCII: "Ab" becomes 41 00 62 00.
std::string utf16le_password(std::string_view ascii_password) {
  std::string out;
  for (const char c : ascii_password) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Lowest byte first whatever the machine's own order: 258 becomes 02 01 00 00.
std::string block_number(std::uint32_t number) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((number >> shift) & 0xFF));
  return out;
}

// The match is exact, case included: "sha512" gives none.
std::optional<OfficeHash> office_hash_named(std::string_view name) {
  if (name == "SHA1" || name == "SHA-1") return OfficeHash::sha1;
  if (name == "SHA256") return OfficeHash::sha256;
  if (name == "SHA384") return OfficeHash::sha384;
  if (name == "SHA512") return OfficeHash::sha512;
  if (name == "MD5") return OfficeHash::md5;
  return std::nullopt;
}

std::size_t office_hash_size(OfficeHash kind) { return hash_of(kind).digest_size; }

std::string office_digest(OfficeHash kind, std::string_view a, std::string_view b) {
  const nettle_hash& hash = hash_of(kind);
  std::vector<std::uint8_t> context(hash.context_size);
  hash.init(context.data());
  hash.update(context.data(), a.size(), bytes_of(a));
  // With `b` left empty this adds nothing, and the digest is that of `a` alone.
  hash.update(context.data(), b.size(), bytes_of(b));
  std::string digest(hash.digest_size, '\0');
  hash.digest(context.data(), digest.size(), bytes_of(digest));
  return digest;
}

std::string office_spun_digest(OfficeHash kind, std::string_view salt, std::string_view password, std::uint64_t spins) {
  // Up to millions of rounds: one context and no allocation in the loop.
  const nettle_hash& hash = hash_of(kind);
  std::vector<std::uint8_t> context(hash.context_size);
  // Room for the longest digest offered; a shorter hash uses just the first digest_size bytes.
  std::array<std::uint8_t, SHA512_DIGEST_SIZE> value{};
  hash.init(context.data());
  hash.update(context.data(), salt.size(), bytes_of(salt));
  hash.update(context.data(), password.size(), bytes_of(password));
  hash.digest(context.data(), hash.digest_size, value.data());
  for (std::uint64_t i = 0; i < spins; ++i) {
    // The round number is hashed as 32 bits, low byte first: round 0 as 00 00 00 00, round 1 as 01
    // 00 00 00.
    const std::array<std::uint8_t, 4> iteration{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                                static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 24)};
    // No init is needed here: Nettle's digest call resets the context, so each round starts a
    // fresh hash.
    hash.update(context.data(), iteration.size(), iteration.data());
    hash.update(context.data(), hash.digest_size, value.data());
    hash.digest(context.data(), hash.digest_size, value.data());
  }
  return std::string(reinterpret_cast<const char*>(value.data()), hash.digest_size);
}

std::optional<std::string> aes_decrypt_ecb(std::string_view key, std::string_view data) {
  auto aes = AesDecryptor::make(key);
  // Nettle asserts on a partial block, so the length is checked first. Empty data passes and gives
  // an empty string; padding is left in the output for the caller to cut.
  if (!aes || data.size() % AES_BLOCK_SIZE != 0) return std::nullopt;
  std::string out(data.size(), '\0');
  aes->function()(aes->context(), data.size(), bytes_of(out), bytes_of(data));
  return out;
}

std::optional<std::string> aes_decrypt_cbc(std::string_view key, std::string_view iv, std::string_view data) {
  auto aes = AesDecryptor::make(key);
  if (!aes || iv.size() != AES_BLOCK_SIZE || data.size() % AES_BLOCK_SIZE != 0) return std::nullopt;
  // Nettle overwrites the IV with the last ciphertext block as it goes, so it works on a copy and
  // the caller's view stays untouched.
  std::array<std::uint8_t, AES_BLOCK_SIZE> chain{};
  std::copy(iv.begin(), iv.end(), chain.begin());
  std::string out(data.size(), '\0');
  cbc_decrypt(aes->context(), aes->function(), AES_BLOCK_SIZE, chain.data(), data.size(), bytes_of(out),
              bytes_of(data));
  return out;
}

std::optional<std::string> base64_bytes(std::string_view text) {
  base64_decode_ctx context;
  base64_decode_init(&context);
  // An upper bound, cut to the real length below: 24 characters ending in "==" reserve 18 bytes
  // and yield 16.
  std::string out(BASE64_DECODE_LENGTH(text.size()), '\0');
  std::size_t length = out.size();
  // The update rejects characters outside the alphabet; the final call rejects text that stops
  // mid-group or lacks its padding.
  if (!base64_decode_update(&context, &length, bytes_of(out), text.size(), text.data()) ||
      !base64_decode_final(&context)) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

struct Rc4Stream::State {
  arcfour_ctx context;
};

Rc4Stream::Rc4Stream(std::string_view key) : state_(std::make_unique<State>()) {
  // Nettle takes RC4 keys of 1 to 256 bytes, so the caller must pass one in that range.
  arcfour_set_key(&state_->context, key.size(), bytes_of(key));
}
// Defaulted here and not in the header, since destroying or moving the state needs its complete
// type.
Rc4Stream::~Rc4Stream() = default;
Rc4Stream::Rc4Stream(Rc4Stream&&) noexcept = default;
Rc4Stream& Rc4Stream::operator=(Rc4Stream&&) noexcept = default;

// Works in place and moves the stream on by `count` bytes, so data must be passed in stream order,
// with gaps skipped.
void Rc4Stream::apply(char* bytes, std::size_t count) {
  auto* data = reinterpret_cast<std::uint8_t*>(bytes);
  arcfour_crypt(&state_->context, count, data, data);
}

// RC4 cannot jump ahead, so the key stream is generated and thrown away in pieces: 600 bytes take
// steps of 256, 256 and 88. What ends up in the scratch buffer does not matter.
void Rc4Stream::skip(std::size_t count) {
  std::array<std::uint8_t, 256> scratch{};
  while (count > 0) {
    const std::size_t step = std::min(count, scratch.size());
    arcfour_crypt(&state_->context, step, scratch.data(), scratch.data());
    count -= step;
  }
}

}  // namespace velko
