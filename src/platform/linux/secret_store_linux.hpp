#pragma once
// The session token on Linux: the freedesktop Secret Service (through
// libsecret) when the session bus has one, else a file only the user can
// read.

#include <filesystem>
#include <memory>

#include "platform/secret_store.hpp"

namespace velko {

// Whether org.freedesktop.secrets has an owner or can be started on the
// session bus; asked first, so a missing service never blocks a call.
bool secret_service_reachable();

// A file of the user's, written 0600 through an atomic replace and read
// only when it is a regular file of the user's (not a link); group and
// other bits found on it are removed before it is read.
std::shared_ptr<SecretStore> make_owner_only_file_store(std::filesystem::path file);

// The Secret Service when reachable, else the file; a write to one deletes
// the other, so only one of them ever holds the secret.
std::shared_ptr<SecretStore> make_linux_secret_store(const SecretStoreOptions& options);

}  // namespace velko
