// Key snapshots: the class table on its own, then keys SendInput pressed
// read back through GetAsyncKeyState.

#include <windows.h>

#include <initializer_list>

#include "platform/windows/key_state_win32.hpp"
#include "wine_check.hpp"
#include "wine_wait.hpp"

namespace {

using velko::HeldKeys;
using velko::KeySnapshot;

KeySnapshot of(std::initializer_list<int> codes) {
  HeldKeys held{};
  for (int code : codes) held[static_cast<std::size_t>(code)] = true;
  return velko::snapshot_of(held);
}

}  // namespace

int test_key_state_win32() {
  velko::wine::Check check("key_state_win32");
  struct Row {
    const char* what;
    std::initializer_list<int> held;
    KeySnapshot expected;
  };
  for (const Row& row : std::initializer_list<Row>{
           {"nothing", {}, {}},
           {"either Ctrl", {VK_RCONTROL}, {.ctrl = true}},
           {"left Shift and left Windows", {VK_LSHIFT, VK_LWIN}, {.shift = true, .meta = true}},
           {"right Alt with a letter", {VK_RMENU, 'Q'}, {.alt = true, .ordinary = true}},
           {"neutral modifiers, mouse buttons and Print Screen never count",
            {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LBUTTON, VK_SNAPSHOT, VK_PAUSE, VK_NUMLOCK, VK_APPS, VK_F21},
            {}},
           {"F20 and the keypad's decimal", {VK_F20, VK_DECIMAL}, {.ordinary = true}},
           {"the OEM keys 0x92 and apostrophe", {0x92, VK_OEM_7}, {.ordinary = true}},
           {"the key beside left Shift is not watched", {VK_OEM_102}, {}},
       }) {
    check.equal(of(row.held) == row.expected, true, row.what);
  }
  check.that(of({VK_LCONTROL, VK_LMENU}).only_modifiers(), "Ctrl+Alt is only modifiers");

  auto keyboard = velko::open_win32_keyboard_state();
  // Wine sets its key state back to the X server's keymap when the X focus
  // moves (an earlier test's window going away does that), which can undo
  // an injected press: the press is repeated until it is seen.
  check.that(velko::wine::eventually([&] {
               velko::wine::press_key(VK_LSHIFT, true);
               velko::wine::press_key('K', true);
               auto keys = keyboard->keys();
               return keys && keys->shift && keys->ordinary;
             }),
             "Shift+K held reads as Shift with an ordinary key");
  velko::wine::press_key('K', false);
  velko::wine::press_key(VK_LSHIFT, false);
  check.that(velko::wine::eventually([&] { return keyboard->keys() == KeySnapshot{}; }), "and nothing once released");
  check.that(keyboard->pointer().has_value(), "the pointer is readable");
  return check.result();
}
