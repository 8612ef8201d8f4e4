#pragma once
// A secret store in memory, for the tests; `fail_with` makes every call fail.

#include <mutex>

#include "platform/secret_store.hpp"

namespace velko {

class MemorySecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> load() override;
  std::expected<void, std::string> save(const std::optional<std::string>& secret) override;
  void fail_with(std::string text);

 private:
  std::mutex mutex_;
  std::optional<std::string> secret_;
  std::optional<std::string> failure_;
};

}  // namespace velko
