#pragma once
// The session token on Windows: a generic credential of the Credential
// Manager (CredWriteW, CredReadW, CredDeleteW), which the system keeps
// encrypted for the user. The credential is "<schema>/<attribute>=<key>",
// its comment the label, kept on this machine for this user only.
// Credential Manager is always there, so the fallback file is never used.

#include <memory>
#include <string>

#include "platform/secret_store.hpp"

namespace velko {

std::wstring credential_target(const SecretStoreOptions& options);

// A secret longer than the Credential Manager keeps (2560 bytes) is refused
// rather than cut.
std::shared_ptr<SecretStore> make_credential_manager_store(const SecretStoreOptions& options);

}  // namespace velko
