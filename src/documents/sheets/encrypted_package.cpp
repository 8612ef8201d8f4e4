/*
 * Decrypts an Office package that is locked with the default Office password, the one password
 * tried here. decrypt_office_package takes the description and the encrypted package out of the
 * compound file and picks the agile or the standard scheme by the version at the start of the
 * description. Both schemes go the same way: derive a key from the spun password hash, prove it
 * against the stored verifier, charge the read budget, decrypt, and cut the result to the length
 * stored before the data. Apart from a refused budget, a failure gives the password-protected
 * message, whatever its cause.
 */
#include "documents/sheets/encrypted_package.hpp"

#include <charconv>
#include <optional>

#include "common/read_budget.hpp"
#include "common/xml_stream.hpp"
#include "documents/sheets/biff_values.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/office_ciphers.hpp"

namespace velko {
namespace {

// The agile scheme encrypts the package in pieces of this size, each with an IV of its own.
constexpr std::size_t kSegmentSize = 4096;
// Office spins at most this often; a description asking for more would
// only hold the reader up.
constexpr std::uint64_t kMaxSpinCount = 10'000'000;

// One answer for a wrong password, an unsupported scheme and a damaged file alike.
std::unexpected<std::string> locked() { return std::unexpected(std::string(kPasswordProtectedText)); }

std::uint64_t le64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(le32(bytes, at)) | (static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32);
}

std::string spun_password_hash(OfficeHash hash, std::string_view salt, std::uint64_t spins) {
  return office_spun_digest(hash, salt, utf16le_password(kDefaultOfficePassword), spins);
}

// Cut to `size`, or padded with 0x36 as the agile scheme lengthens keys and IVs.
std::string fitted(std::string value, std::size_t size) {
  // A 20-byte SHA-1 digest made into a 32-byte key gains 12 bytes of 0x36; a 64-byte SHA-512
  // digest loses its last 32.
  value.resize(size, '\x36');
  return value;
}

// ---- agile -------------------------------------------------------------------

struct AgileCipher {
  OfficeHash hash = OfficeHash::sha1;
  std::string salt;
  std::size_t block_size = 16;
  std::size_t key_bytes = 16;
  // Follows from the hash; it tells how much of the decrypted verifier hash is digest and how much
  // is block padding.
  std::size_t hash_size = 20;
};

// What the XML says: data is the cipher of the package itself, password the cipher that protects
// the verifier and the package key. Either stays empty when its element is absent or asks for a
// scheme agile_cipher refuses.
struct AgileDescription {
  std::optional<AgileCipher> data;
  std::optional<AgileCipher> password;
  std::uint64_t spin_count = 0;
  std::string verifier_input;
  std::string verifier_value;
  std::string key_value;
};

std::optional<std::uint64_t> number_attribute(const char** attributes, std::string_view name) {
  const char* text = xml_attribute(attributes, name);
  if (text == nullptr) return std::nullopt;
  const std::string_view s(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be the number: from_chars stops quietly at the x of "12x", so the end is
  // checked too.
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::string> base64_attribute(const char** attributes, std::string_view name) {
  const char* text = xml_attribute(attributes, name);
  if (text == nullptr) return std::nullopt;
  return base64_bytes(text);
}

// The cipher attributes keyData and the password's encryptedKey share; only
// AES in CBC chaining is a scheme Office writes with a password.
std::optional<AgileCipher> agile_cipher(const char** attributes) {
  const char* algorithm = xml_attribute(attributes, "cipherAlgorithm");
  const char* chaining = xml_attribute(attributes, "cipherChaining");
  const char* hash_name = xml_attribute(attributes, "hashAlgorithm");
  if (algorithm == nullptr || std::string_view(algorithm) != "AES" || chaining == nullptr ||
      std::string_view(chaining) != "ChainingModeCBC" || hash_name == nullptr) {
    return std::nullopt;
  }
  AgileCipher cipher;
  const auto hash = office_hash_named(hash_name);
  auto salt = base64_attribute(attributes, "saltValue");
  const auto block_size = number_attribute(attributes, "blockSize");
  const auto key_bits = number_attribute(attributes, "keyBits");
  // An absent blockSize is refused here as well, since an empty optional compares unequal to 16.
  if (!hash || !salt || salt->empty() || block_size != 16 || !key_bits || *key_bits % 8 != 0) return std::nullopt;
  cipher.hash = *hash;
  cipher.salt = std::move(*salt);
  cipher.block_size = *block_size;
  cipher.key_bytes = *key_bits / 8;
  cipher.hash_size = office_hash_size(*hash);
  return cipher;
}

class AgileHandler final : public XmlHandler {
 public:
  AgileDescription description;

  void start(std::string_view name, const char** attributes) override {
    if (name == "keyData") {
      description.data = agile_cipher(attributes);
    } else if (name == "encryptedKey" && xml_attribute(attributes, "spinCount") != nullptr) {
      // The password's key; a certificate's has no spin count.
      description.password = agile_cipher(attributes);
      // Values that are absent or unreadable become 0 or empty instead of stopping the parse; an
      // empty verifier then fails the length checks in agile_package_key.
      description.spin_count = number_attribute(attributes, "spinCount").value_or(0);
      description.verifier_input = base64_attribute(attributes, "encryptedVerifierHashInput").value_or("");
      description.verifier_value = base64_attribute(attributes, "encryptedVerifierHashValue").value_or("");
      description.key_value = base64_attribute(attributes, "encryptedKeyValue").value_or("");
    }
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

// The package key the password unlocks, once its verifier matches.
std::optional<std::string> agile_package_key(const AgileDescription& d) {
  // The caller has made sure that both data and password are set.
  const AgileCipher& p = *d.password;
  if (d.spin_count > kMaxSpinCount) return std::nullopt;
  // The slow spinning is done once; the three keys below differ only in the block key hashed after
  // its result.
  const std::string spun = spun_password_hash(p.hash, p.salt, d.spin_count);
  const auto key_for = [&](std::string_view block_key) {
    return fitted(office_digest(p.hash, spun, block_key), p.key_bytes);
  };
  // Here the salt itself serves as the IV, unlike the package segments, whose IVs are hashed.
  const std::string iv = fitted(p.salt, p.block_size);
  const auto input = aes_decrypt_cbc(key_for("\xfe\xa7\xd2\x76\x3b\x4b\x9e\x79"), iv, d.verifier_input);
  const auto value = aes_decrypt_cbc(key_for("\xd7\xaa\x0f\x6d\x30\x61\x34\x4e"), iv, d.verifier_value);
  // Checked before cutting, so that the comparison below covers a full digest. The verifier input
  // is as long as the salt.
  if (!input || !value || input->size() < p.salt.size() || value->size() < p.hash_size) return std::nullopt;
  const std::string expected = office_digest(p.hash, std::string_view(*input).substr(0, p.salt.size()));
  // Decryption yields whole blocks, so a 20-byte SHA-1 digest comes in 32 bytes and only its first
  // 20 are compared.
  if (std::string_view(*value).substr(0, p.hash_size) != expected) return std::nullopt;
  auto key = aes_decrypt_cbc(key_for("\x14\x6e\x0b\xe7\xab\xac\xd0\xd6"), iv, d.key_value);
  if (!key || key->size() < d.data->key_bytes) return std::nullopt;
  // Drops block padding: a 24-byte key is stored in 32 bytes.
  key->resize(d.data->key_bytes);
  return key;
}

std::expected<std::string, std::string> decrypt_agile(std::string_view xml, std::string_view package) {
  // Some writers end the description with NULs.
  xml = xml.substr(0, xml.find('\0'));
  AgileHandler handler;
  if (!parse_xml_document(xml, handler)) return locked();
  const AgileDescription& d = handler.description;
  if (!d.data || !d.password) return locked();
  const auto key = agile_package_key(d);
  if (!key) return locked();
  // The package starts with its plain length in 8 unencrypted bytes; the encrypted data follows.
  const std::uint64_t size = le64(package, 0);
  const std::string_view data = package.substr(std::min<std::size_t>(8, package.size()));
  if (package.size() < 8 || size > data.size()) return locked();
  // Charged only once the key is proven, and before the output is allocated.
  if (!charge_read_budget(size)) return std::unexpected(std::string(kReadBudgetText));
  std::string out;
  out.reserve(data.size());
  // For a size of 10001 the segments start at 0, 4096 and 8192 with indexes 0, 1 and 2; the last
  // holds 1824 bytes, 1809 of them content.
  for (std::size_t at = 0, index = 0; at < size; at += kSegmentSize, ++index) {
    std::string_view segment = data.substr(at, kSegmentSize);
    // CBC works on whole blocks, so stray bytes at the end are left out; if content is lost that
    // way, the size check after the loop refuses the file.
    segment = segment.substr(0, segment.size() / d.data->block_size * d.data->block_size);
    // The IV comes from the package's salt and the segment's index, so the order and number of
    // segments matter but no segment depends on the one before it.
    const std::string iv = fitted(
        office_digest(d.data->hash, d.data->salt, block_number(static_cast<std::uint32_t>(index))), d.data->block_size);
    auto plain = aes_decrypt_cbc(*key, iv, segment);
    if (!plain) return locked();
    out += *plain;
  }
  if (out.size() < size) return locked();
  out.resize(size);
  return out;
}

// ---- standard ----------------------------------------------------------------

constexpr std::uint32_t kFlagCryptoApi = 0x04;
constexpr std::uint32_t kFlagAes = 0x20;

// The key of the standard scheme: the spun SHA-1 of the password and block
// 0, widened by the two padded hashes the CryptoAPI derivation takes.
std::string standard_key(std::string_view salt, std::size_t key_bytes) {
  // The standard scheme fixes the spin count at 50,000; its description carries none.
  const std::string spun = spun_password_hash(OfficeHash::sha1, salt, 50'000);
  const std::string final_hash = office_digest(OfficeHash::sha1, spun, block_number(0));
  // 64 bytes is the SHA-1 block size. The 20 digest bytes are mixed into the front of each pad and
  // the other 44 stay as they are.
  std::string inner(64, '\x36'), outer(64, '\x5c');
  for (std::size_t i = 0; i < final_hash.size(); ++i) {
    inner[i] = static_cast<char>(inner[i] ^ final_hash[i]);
    outer[i] = static_cast<char>(outer[i] ^ final_hash[i]);
  }
  std::string key = office_digest(OfficeHash::sha1, inner) + office_digest(OfficeHash::sha1, outer);
  // The two digests give 40 bytes and the longest key takes 32, so this only ever cuts.
  key.resize(key_bytes);
  return key;
}

std::expected<std::string, std::string> decrypt_standard(std::string_view info, std::string_view package) {
  // Also keeps the subtraction in the header size check from wrapping.
  if (info.size() < 12) return locked();
  const std::uint32_t flags = le32(info, 4);
  const std::uint32_t header_size = le32(info, 8);
  if ((flags & kFlagCryptoApi) == 0 || (flags & kFlagAes) == 0 || header_size < 32 || header_size > info.size() - 12) {
    return locked();
  }
  const std::string_view header = info.substr(12, header_size);
  const std::uint32_t algorithm = le32(header, 8);
  const std::uint32_t hash = le32(header, 12);
  const std::uint32_t key_bits = le32(header, 16);
  // The algorithm id and the key length must agree; an id of 0 is accepted with 128 bits only.
  const bool aes_key = (algorithm == 0x660E && key_bits == 128) || (algorithm == 0x660F && key_bits == 192) ||
                       (algorithm == 0x6610 && key_bits == 256) || (algorithm == 0 && key_bits == 128);
  if (!aes_key || (hash != 0x8004 && hash != 0)) return locked();
  const std::string_view verifier = info.substr(12 + header_size);
  // The verifier is a salt length, the 16-byte salt at 4, the encrypted verifier at 20, the digest
  // length at 36 and the encrypted digest at 40: 72 bytes in all.
  if (le32(verifier, 0) != 16 || verifier.size() < 4 + 16 + 16 + 4 + 32) return locked();
  const std::string key = standard_key(verifier.substr(4, 16), key_bits / 8);
  const auto plain_verifier = aes_decrypt_ecb(key, verifier.substr(20, 16));
  const auto plain_hash = aes_decrypt_ecb(key, verifier.substr(40, 32));
  // The 20-byte digest is stored in two AES blocks, so the last 12 of its 32 bytes are not
  // compared.
  if (!plain_verifier || !plain_hash || le32(verifier, 36) != 20 ||
      plain_hash->substr(0, 20) != office_digest(OfficeHash::sha1, *plain_verifier)) {
    return locked();
  }
  const std::uint64_t size = le64(package, 0);
  // The length test comes first, since package.size() - 8 would wrap for a shorter package.
  if (package.size() < 8 || size > package.size() - 8) return locked();
  if (!charge_read_budget(size)) return std::unexpected(std::string(kReadBudgetText));
  const std::string_view data = package.substr(8);
  // ECB has neither IV nor segments, so the package is decrypted in one go: 100 bytes of content
  // come as 112 and are cut afterwards.
  auto out = aes_decrypt_ecb(key, data.substr(0, data.size() / 16 * 16));
  if (!out || out->size() < size) return locked();
  out->resize(size);
  return std::move(*out);
}

}  // namespace

std::expected<std::string, std::string> decrypt_office_package(std::string_view compound_bytes) {
  auto file = CompoundFile::open(compound_bytes);
  if (!file) return locked();
  auto info = file->stream("EncryptionInfo");
  auto package = file->stream("EncryptedPackage");
  // A stream can fail in two ways, a damaged chain or no such name, so both layers are tested
  // before use. The 8 bytes cover the version and the four bytes after it.
  if (!info || !*info || !package || !*package || (*info)->size() < 8) return locked();
  const std::uint16_t major = le16(**info, 0);
  const std::uint16_t minor = le16(**info, 2);
  // The agile description is XML from byte 8 on; the standard one is passed whole, because its
  // flags lie at byte 4.
  if (major == 4 && minor == 4) return decrypt_agile(std::string_view(**info).substr(8), **package);
  if (major >= 2 && major <= 4 && minor == 2) return decrypt_standard(**info, **package);
  return locked();
}

}  // namespace velko
