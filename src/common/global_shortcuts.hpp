#pragma once
// The global-shortcut service: combinations with an ordinary key grabbed
// system-wide. Press and release reach the handler the application installs.

#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/shortcut.hpp"

namespace velko {

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails with the service's text when another program holds the combination.
  virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
  virtual std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) = 0;
};

// In-memory service for the harness and the tests; combinations listed as
// held elsewhere fail to register, as a grab conflict would.
class MemoryShortcuts final : public GlobalShortcuts {
 public:
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;

  void hold_elsewhere(const Shortcut& shortcut);
  std::set<std::string> registered() const;
  std::vector<std::string> log() const;  // "register X", "unregister X"

 private:
  mutable std::mutex mutex_;
  std::set<std::string> registered_;
  std::set<std::string> held_elsewhere_;
  std::vector<std::string> log_;
};

}  // namespace velko
