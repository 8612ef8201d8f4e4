#pragma once
// A small secret the program keeps between runs (the account's session
// token): in the system's secret store where there is one, else in a file
// only the user can read.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velko {

struct SecretStoreOptions {
  std::string schema;     // the secret store's schema name
  std::string attribute;  // the attribute that tells this secret apart
  std::string key;        // its value
  std::string label;      // what the system's keyring manager shows
  std::optional<std::filesystem::path> fallback_file;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret, or nothing when none is kept (or what is kept cannot be trusted).
  virtual std::expected<std::optional<std::string>, std::string> load() = 0;
  // Keeps `secret`, or forgets it when there is none.
  virtual std::expected<void, std::string> save(const std::optional<std::string>& secret) = 0;
};

}  // namespace velko
