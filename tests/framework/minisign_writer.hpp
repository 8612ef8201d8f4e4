/*
 * Draws an Ed25519 key pair when a TestSigner is constructed and writes keys and signatures from
 * that state, so a signature fits only the public key of the same object or of its copies. A
 * signature file holds two signatures made with the same secret key: one over the message or its
 * hash, and one that ties the trusted comment to the first.
 */
#pragma once
// Makes minisign-format keys and signatures with libsodium, so tests sign
// their own packages without a key file in the tree.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace velko::testing_support {

struct TestSigner {
  // The same for each new signer; only the key pair is random.
  std::array<unsigned char, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  TestSigner() {
    // A repeated sodium_init returns 1, so only a negative result is a failure and several signers
    // can live in one process.
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(public_key.data(), secret_key.data());
  }

  static std::string b64(std::string_view bytes) { return base64_encode(bytes); }
  std::string public_key_file() const {
    // The encoded key is 42 bytes: 2 for the algorithm, 8 for the id and 32 for the key.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    return "untrusted comment: minisign public key 0807060504030201\n" + b64(raw) + "\n";
  }
  // Encodes the whole file again, comment line included, as the updater's configuration expects
  // it.
  std::string public_key_base64() const { return b64(public_key_file()); }

  std::string signature_file(std::string_view message, bool prehashed = true,
                             std::string trusted = "timestamp:1700000000\tfile:paquete") const {
    std::string signed_bytes(message);
    if (prehashed) {
      // The copy is replaced by the 64-byte hash; the hash reads from message, so overwriting the
      // copy first does no harm.
      signed_bytes.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
    }
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                         secret_key.data());
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line += signature;
    // Covers the raw signature bytes and the comment text without its "trusted comment: " label.
    std::string global_message = signature + trusted;
    std::string global(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                         secret_key.data());
    return "untrusted comment: signature from test key\n" + b64(line) + "\ntrusted comment: " + trusted + "\n" +
           b64(global) + "\n";
  }
};

}  // namespace velko::testing_support
