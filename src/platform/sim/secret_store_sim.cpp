/*
 * Keeps one optional secret under a mutex, and a set failure makes load and save return before
 * they touch it.
 */
#include "platform/sim/secret_store_sim.hpp"

namespace velko {

std::expected<std::optional<std::string>, std::string> MemorySecretStore::load() {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  return secret_;
}

std::expected<void, std::string> MemorySecretStore::save(const std::optional<std::string>& secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  // Saving nullopt clears the secret; load then succeeds with an empty optional.
  secret_ = secret;
  return {};
}

void MemorySecretStore::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

}  // namespace velko
