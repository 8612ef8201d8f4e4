#pragma once
// Global shortcuts on Windows: RegisterHotKey on a message-only window that
// a thread of the grab owns (a hot key belongs to its window's thread).
// WM_HOTKEY is the press; the release is seen by polling the key with
// GetAsyncKeyState while it is held, since Windows sends none. The events
// wait in a queue and a byte on a loopback socket pair tells the
// application's loop, which watches the socket as its descriptor.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/global_shortcuts.hpp"

namespace velko {

class Win32KeyGrab final : public ShortcutGrab {
 public:
  // Starts the grab's thread and window; without them every registration
  // fails.
  Win32KeyGrab();
  ~Win32KeyGrab() override;

  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  std::expected<void, std::string> unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) override;
  void set_handler(Handler handler) override;
  // The reading end of the socket pair (a Winsock SOCKET).
  int event_descriptor() const override;
  void dispatch_events() override;

  bool connected() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The virtual-key code of a key's W3C code, or nothing for a code Windows
// has no key for.
std::optional<std::uint8_t> virtual_key_for_code(std::string_view code);

}  // namespace velko
