#pragma once
// Global shortcuts on X11: each combination is grabbed with XGrabKey on a
// connection of our own, in every variant of the lock keys (Caps Lock and
// Num Lock), so it fires whatever their state. A grab another client holds
// is reported as BadAccess and fails the registration.

#include <memory>
#include <optional>

#include "platform/global_shortcuts.hpp"

namespace velko {

class X11KeyGrab final : public ShortcutGrab {
 public:
  // Opens a connection to $DISPLAY; without one every registration fails.
  X11KeyGrab();
  ~X11KeyGrab() override;

  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;
  void set_handler(Handler handler) override;
  int event_descriptor() const override;
  void dispatch_events() override;

  bool connected() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The X keysym of a key's W3C code, or nothing for a code X has no key for.
std::optional<unsigned long> keysym_for_code(std::string_view code);

}  // namespace velko
