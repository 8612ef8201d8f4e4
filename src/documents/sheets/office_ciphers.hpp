#pragma once
// The hashes and ciphers of Office file encryption, over Nettle: what the
// OOXML package and the xls record stream decrypt with. Bytes travel as
// std::string.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velko {

// The password every office suite tries before asking for one: a file
// encrypted with it opens without a question. It belongs to the file
// formats (Excel encrypts a workbook whose structure is locked with it), so
// it is no secret of ours.
inline constexpr std::string_view kDefaultOfficePassword = "VelvetSweatshop";

// A password as the formats hash it: UTF-16LE, without a terminator.
std::string utf16le_password(std::string_view ascii_password);

// A block or segment number as the key derivations hash it: 32 bits,
// little-endian.
std::string block_number(std::uint32_t number);

enum class OfficeHash { md5, sha1, sha256, sha384, sha512 };

// The hash named in an agile encryption description ("SHA512" and so on).
std::optional<OfficeHash> office_hash_named(std::string_view name);
std::size_t office_hash_size(OfficeHash kind);
// The digest of the parts one after another.
std::string office_digest(OfficeHash kind, std::string_view a, std::string_view b = {});
// The password key's spun hash: H(salt + password), then `spins` times
// H(iteration, 32-bit little-endian + the hash before).
std::string office_spun_digest(OfficeHash kind, std::string_view salt, std::string_view password, std::uint64_t spins);

// AES with a 16, 24 or 32-byte key; `data` a whole number of 16-byte
// blocks. None for another key size.
std::optional<std::string> aes_decrypt_ecb(std::string_view key, std::string_view data);
std::optional<std::string> aes_decrypt_cbc(std::string_view key, std::string_view iv, std::string_view data);

// Base64 as the agile description writes its values; none when damaged.
std::optional<std::string> base64_bytes(std::string_view text);

// An RC4 key stream: XORs bytes into place, or skips them.
class Rc4Stream {
 public:
  explicit Rc4Stream(std::string_view key);
  ~Rc4Stream();
  Rc4Stream(Rc4Stream&&) noexcept;
  Rc4Stream& operator=(Rc4Stream&&) noexcept;

  void apply(char* bytes, std::size_t count);
  void skip(std::size_t count);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velko
