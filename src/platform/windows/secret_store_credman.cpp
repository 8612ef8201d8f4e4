/*
 * Keeps a secret as the raw bytes of one generic credential, found again by a target name built
 * from the options when the store is made. Nothing is cached: load reads the system's entry, and
 * save writes or deletes it. A missing entry and an empty one both load as no secret, and a
 * failing system call comes back as error text.
 */
#include "platform/windows/secret_store_credman.hpp"

#include <fmt/format.h>

#include "platform/windows/win32_text.hpp"

#include <wincred.h>

namespace velko {
namespace {

// CRED_MAX_CREDENTIAL_BLOB_SIZE as Windows 7 and later define it (older
// headers still say 512).
constexpr std::size_t kMaxSecretBytes = 5 * 512;

class CredentialManagerStore final : public SecretStore {
 public:
  explicit CredentialManagerStore(const SecretStoreOptions& options)
      : target_(credential_target(options)), comment_(win::to_wide(options.label)) {}

  std::expected<std::optional<std::string>, std::string> load() override {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      const DWORD error = ::GetLastError();
      // Nothing saved yet is an ordinary answer, not an error.
      if (error == ERROR_NOT_FOUND) return std::nullopt;
      return std::unexpected(windows_error_text(error));
    }
    // The bytes are copied by length, as the blob need not end in a zero, and before CredFree
    // releases them.
    std::optional<std::string> secret;
    if (found->CredentialBlobSize > 0) {
      secret.emplace(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize);
    }
    ::CredFree(found);
    return secret;
  }

  std::expected<void, std::string> save(const std::optional<std::string>& secret) override {
    // No secret and an empty one both mean delete; an entry already gone counts as success.
    if (!secret || secret->empty()) {
      if (!::CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0) && ::GetLastError() != ERROR_NOT_FOUND) {
        return std::unexpected(last_error_text());
      }
      return {};
    }
    if (secret->size() > kMaxSecretBytes) {
      return std::unexpected(fmt::format("the secret has {} bytes; the Credential Manager keeps at most {}",
                                         secret->size(), kMaxSecretBytes));
    }
    // CredentialBlob is a non-const pointer, so a copy is passed, and wiped after the write.
    std::string blob = *secret;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_.data();
    credential.Comment = comment_.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // This machine only: the token is not carried to other machines with a
    // roaming profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool written = ::CredWriteW(&credential, 0);
    const DWORD error = ::GetLastError();
    ::SecureZeroMemory(blob.data(), blob.size());
    if (!written) return std::unexpected(windows_error_text(error));
    return {};
  }

 private:
  std::wstring target_;
  std::wstring comment_;
};

}  // namespace

std::wstring credential_target(const SecretStoreOptions& options) {
  // load finds the entry by this exact text, so changing the format loses sight of secrets already
  // saved.
  return win::to_wide(fmt::format("{}/{}={}", options.schema, options.attribute, options.key));
}

std::shared_ptr<SecretStore> make_credential_manager_store(const SecretStoreOptions& options) {
  return std::make_shared<CredentialManagerStore>(options);
}

}  // namespace velko
