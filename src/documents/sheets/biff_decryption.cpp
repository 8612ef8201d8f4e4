#include "documents/sheets/biff_decryption.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "documents/sheets/biff_values.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/office_ciphers.hpp"

namespace velko {
namespace {

constexpr std::size_t kBlockSize = 1024;
constexpr std::uint16_t kBoundSheet = 0x0085;
// BOF, FILEPASS, UsrExcl, FileLock, InterfaceHdr, RRDInfo and RRDHead stay
// in the clear.
constexpr std::array<std::uint16_t, 7> kClearRecords{0x0809, 0x002F, 0x0194, 0x0195, 0x00E1, 0x0196, 0x0138};

std::unexpected<std::string> locked() { return std::unexpected(std::string(kPasswordProtectedText)); }

using BlockKey = std::function<std::string(std::uint32_t block)>;

// The older scheme: MD5 of the password, cut to 40 bits and salted sixteen
// times, then MD5 of that, cut again, and the block number.
BlockKey md5_block_key(std::string_view salt) {
  const std::string cut = office_digest(OfficeHash::md5, utf16le_password(kDefaultOfficePassword)).substr(0, 5);
  std::string salted;
  for (int i = 0; i < 16; ++i) salted += cut + std::string(salt);
  const std::string base = office_digest(OfficeHash::md5, salted).substr(0, 5);
  return [base](std::uint32_t block) { return office_digest(OfficeHash::md5, base, block_number(block)); };
}

// CryptoAPI: SHA-1 of salt and password, then of that and the block number,
// cut to the key size; a 40-bit key is widened to 128 bits with zeros.
BlockKey sha1_block_key(std::string_view salt, std::size_t key_bits) {
  const std::string base = office_digest(OfficeHash::sha1, salt, utf16le_password(kDefaultOfficePassword));
  return [base, key_bits](std::uint32_t block) {
    std::string key = office_digest(OfficeHash::sha1, base, block_number(block)).substr(0, key_bits / 8);
    if (key_bits == 40) key.resize(16, '\0');
    return key;
  };
}

// Whether the encrypted verifier and its hash, decrypted in one run with
// block 0's key, match.
bool verifier_matches(const BlockKey& key, OfficeHash hash, std::string_view verifier, std::string_view hashed) {
  std::string plain = std::string(verifier) + std::string(hashed);
  Rc4Stream(key(0)).apply(plain.data(), plain.size());
  return office_digest(hash, std::string_view(plain).substr(0, verifier.size())) ==
         std::string_view(plain).substr(verifier.size());
}

// The key the FILEPASS record describes, once the default password matches.
std::optional<BlockKey> filepass_key(std::string_view data) {
  if (le16(data, 0) != 1) return std::nullopt;  // XOR obfuscation
  const std::uint16_t major = le16(data, 2);
  const std::uint16_t minor = le16(data, 4);
  if (major == 1 && minor == 1) {
    if (data.size() < 54) return std::nullopt;
    BlockKey key = md5_block_key(data.substr(6, 16));
    if (!verifier_matches(key, OfficeHash::md5, data.substr(22, 16), data.substr(38, 16))) return std::nullopt;
    return key;
  }
  if (major < 2 || major > 4 || minor != 2) return std::nullopt;
  const std::uint32_t header_size = le32(data, 10);
  if (data.size() < 14 || header_size < 32 || header_size > data.size() - 14) return std::nullopt;
  const std::string_view header = data.substr(14, header_size);
  const std::uint32_t algorithm = le32(header, 8);
  const std::uint32_t hash = le32(header, 12);
  std::uint32_t key_bits = le32(header, 16);
  if (key_bits == 0) key_bits = 40;
  if ((algorithm != 0x6801 && algorithm != 0) || (hash != 0x8004 && hash != 0) || key_bits < 40 || key_bits > 128 ||
      key_bits % 8 != 0) {
    return std::nullopt;
  }
  const std::string_view verifier = data.substr(14 + header_size);
  if (verifier.size() < 4 + 16 + 16 + 4 + 20 || le32(verifier, 0) != 16 || le32(verifier, 36) != 20) {
    return std::nullopt;
  }
  BlockKey key = sha1_block_key(verifier.substr(4, 16), key_bits);
  if (!verifier_matches(key, OfficeHash::sha1, verifier.substr(20, 16), verifier.substr(40, 20))) return std::nullopt;
  return key;
}

// The key stream at any place of the workbook stream, rekeyed as blocks
// change and run forward within one.
class PlacedKeyStream {
 public:
  explicit PlacedKeyStream(BlockKey key) : key_(std::move(key)) {}

  void apply(std::string& stream, std::size_t at, std::size_t count) {
    while (count > 0) {
      const std::size_t block = at / kBlockSize;
      const std::size_t offset = at % kBlockSize;
      if (!cipher_ || block != block_ || offset < offset_) {
        cipher_.emplace(key_(static_cast<std::uint32_t>(block)));
        block_ = block;
        offset_ = 0;
      }
      cipher_->skip(offset - offset_);
      const std::size_t step = std::min(count, kBlockSize - offset);
      cipher_->apply(stream.data() + at, step);
      offset_ = offset + step;
      at += step;
      count -= step;
    }
  }

 private:
  BlockKey key_;
  std::optional<Rc4Stream> cipher_;
  std::size_t block_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace

std::expected<void, std::string> decrypt_workbook_stream(std::string& stream, std::size_t filepass_offset) {
  if (filepass_offset + 4 > stream.size()) return locked();
  const std::size_t filepass_length = le16(stream, filepass_offset + 2);
  const std::string_view filepass = std::string_view(stream).substr(
      filepass_offset + 4, std::min(filepass_length, stream.size() - filepass_offset - 4));
  auto key = filepass_key(filepass);
  if (!key) return locked();
  PlacedKeyStream keys(std::move(*key));
  for (std::size_t at = filepass_offset + 4 + filepass.size(); at + 4 <= stream.size();) {
    const std::uint16_t type = le16(stream, at);
    const std::size_t length = std::min<std::size_t>(le16(stream, at + 2), stream.size() - at - 4);
    const std::size_t data = at + 4;
    at = data + length;
    if (std::find(kClearRecords.begin(), kClearRecords.end(), type) != kClearRecords.end()) continue;
    // A sheet's place in the stream is left readable.
    const std::size_t clear = type == kBoundSheet ? std::min<std::size_t>(4, length) : 0;
    keys.apply(stream, data + clear, length - clear);
  }
  return {};
}

}  // namespace velko
