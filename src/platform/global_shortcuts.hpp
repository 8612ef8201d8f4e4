#pragma once
// The global-shortcut service: combinations with an ordinary key grabbed
// system-wide. Press and release reach the handler the application installs.

#include <expected>
#include <functional>
#include <string>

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

// A grab whose key events the application's event loop collects: when
// `event_descriptor()` turns readable, `dispatch_events()` reads what waits
// and calls the handler on the calling thread, so press and release arrive
// where the loop runs.
class ShortcutGrab : public GlobalShortcuts {
 public:
  using Handler = std::function<void(const Shortcut& shortcut, bool pressed)>;
  virtual void set_handler(Handler handler) = 0;
  // -1 when the grab has no connection to watch (nothing will ever fire).
  virtual int event_descriptor() const = 0;
  virtual void dispatch_events() = 0;
};

}  // namespace velko
