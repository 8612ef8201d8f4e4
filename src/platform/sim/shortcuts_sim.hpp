#pragma once
// In-memory global shortcuts for the harness and the tests; combinations
// listed as held elsewhere fail to register, as a grab conflict would.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace velko {

class MemoryShortcuts final : public ShortcutGrab {
 public:
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;
  // Nothing presses keys here, so the handler is never called.
  void set_handler(Handler) override {}
  int event_descriptor() const override { return -1; }
  void dispatch_events() override {}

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
