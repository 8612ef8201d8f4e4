// Global shortcuts through RegisterHotKey under Wine: a combination pressed
// with SendInput reaches the handler as a press and, once its key is up, a
// release; a combination another grab holds fails to register.

#include <winsock2.h>

#include <windows.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "common/shortcut.hpp"
#include "platform/windows/key_grab_win32.hpp"
#include "wine_check.hpp"
#include "wine_wait.hpp"

namespace {

using velko::Shortcut;

// Whether the grab's descriptor has something to read, as the
// application's loop would see it.
bool readable(const velko::Win32KeyGrab& grab) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(static_cast<SOCKET>(grab.event_descriptor()), &set);
  // A zero timeout makes select a poll that returns at once; its first argument is ignored by
  // Winsock.
  timeval none{0, 0};
  return select(0, &set, nullptr, nullptr, &none) == 1;
}

// Success becomes an empty string, so one text comparison covers both outcomes and a failed check
// can show the error.
std::string error_of(const std::expected<void, std::string>& result) { return result ? "" : result.error(); }

}  // namespace

// Checks the key-code table alone, then walks one combination through its life with a single grab:
// registered, refused a second time, refused to a rival, pressed and released, given up and taken
// by another grab. The order matters, since each step relies on the registration state the one
// before it left.
int test_key_grab_win32() {
  velko::wine::Check check("key_grab_win32");
  struct CodeRow {
    const char* code;
    int vk;  // -1: no key
  };
  // F0 and F25 lie just outside the valid range F1 to F24, Fx has no number at all, and Keya shows
  // that letter case counts.
  for (const CodeRow& row : std::initializer_list<CodeRow>{{"KeyA", 'A'},
                                                           {"KeyZ", 'Z'},
                                                           {"Digit0", '0'},
                                                           {"Numpad7", VK_NUMPAD7},
                                                           {"F1", VK_F1},
                                                           {"F24", VK_F24},
                                                           {"F25", -1},
                                                           {"F0", -1},
                                                           {"Fx", -1},
                                                           {"Escape", VK_ESCAPE},
                                                           {"Space", VK_SPACE},
                                                           {"Quote", VK_OEM_7},
                                                           {"IntlBackslash", VK_OEM_102},
                                                           {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
                                                           {"Keya", -1},
                                                           {"Nope", -1}}) {
    const auto vk = velko::virtual_key_for_code(row.code);
    // A missing key is turned into -1, which no virtual key code can be, so both kinds of row
    // share one comparison.
    check.equal(vk ? int{*vk} : -1, row.vk, row.code);
  }

  velko::Win32KeyGrab grab;
  if (!check.that(grab.connected() && grab.event_descriptor() >= 0, "the grab has its window and socket"))
    return check.result();
  std::vector<std::pair<std::string, bool>> events;
  // The handler writes to `events` by reference, so the vector must outlive the last dispatch.
  grab.set_handler([&](const Shortcut& shortcut, bool pressed) { events.emplace_back(shortcut.text(), pressed); });
  const Shortcut combo = *velko::parse_shortcut("ctrl+alt+KeyJ");
  check.equal(error_of(grab.register_shortcut(combo)), std::string(), "ctrl+alt+KeyJ registers");
  check.that(grab.is_registered(combo), "and is registered");
  check.equal(error_of(grab.register_shortcut(combo)), std::string("ctrl+alt+KeyJ is already registered"),
              "a second registration");
  // The shortcut is built by hand instead of parsed, so the unknown key name reaches
  // register_shortcut itself.
  check.equal(error_of(grab.register_shortcut(Shortcut{velko::kModCtrl, "Bogus"})),
              std::string("ctrl+Bogus names no key of this keyboard"), "an unknown key");
  {
    velko::Win32KeyGrab other;
    check.equal(error_of(other.register_shortcut(combo)), std::string("ctrl+alt+KeyJ is held by another program"),
                "a combination another grab holds");
  }

  // Events arrive only through dispatch_events, so each try drains the descriptor before counting.
  // At least `count` is enough here, because one dispatch may deliver several; the exact list is
  // compared later.
  const auto wait_for = [&](std::size_t count) {
    return velko::wine::eventually([&] {
      if (readable(grab)) grab.dispatch_events();
      return events.size() >= count;
    });
  };
  // The modifiers go down before J because the system matches a hotkey against the modifiers held
  // when its key is pressed.
  velko::wine::press_key(VK_LCONTROL, true);
  velko::wine::press_key(VK_LMENU, true);
  velko::wine::press_key('J', true);
  check.that(wait_for(1), "the press reaches the handler");
  // Ctrl and Alt are still down here, so the release must come from J alone.
  velko::wine::press_key('J', false);
  check.that(wait_for(2), "the release reaches the handler");
  velko::wine::press_key(VK_LMENU, false);
  velko::wine::press_key(VK_LCONTROL, false);
  // Comparing the whole list catches repeated presses or extra releases that the waits would let
  // through.
  check.equal(events == (std::vector<std::pair<std::string, bool>>{{"ctrl+alt+KeyJ", true}, {"ctrl+alt+KeyJ", false}}),
              true, "one press, then one release");

  check.equal(error_of(grab.unregister_shortcut(combo)), std::string(), "unregistering");
  check.that(!grab.is_registered(combo), "it is no longer registered");
  // `grab` is still alive, so success here shows that unregistering freed the combination, not the
  // grab's destruction.
  velko::Win32KeyGrab later;
  check.equal(error_of(later.register_shortcut(combo)), std::string(), "another grab can take it now");
  return check.result();
}
