#include "platform/windows/key_state_win32.hpp"

#include <windows.h>

namespace velko {
namespace {

constexpr std::array<KeyClass, 256> make_classes() {
  std::array<KeyClass, 256> classes{};
  const auto range = [&](int first, int last, KeyClass c) {
    for (int code = first; code <= last; ++code) classes[static_cast<std::size_t>(code)] = c;
  };
  range(VK_LCONTROL, VK_RCONTROL, KeyClass::ctrl);
  range(VK_LSHIFT, VK_RSHIFT, KeyClass::shift);
  range(VK_LMENU, VK_RMENU, KeyClass::alt);
  range(VK_LWIN, VK_RWIN, KeyClass::meta);
  range('0', '9', KeyClass::ordinary);
  range('A', 'Z', KeyClass::ordinary);
  range(VK_F1, VK_F20, KeyClass::ordinary);
  range(VK_NUMPAD0, VK_NUMPAD9, KeyClass::ordinary);
  range(VK_PRIOR, VK_DOWN, KeyClass::ordinary);   // Page Up, Page Down, End, Home, the arrows
  range(VK_OEM_1, VK_OEM_3, KeyClass::ordinary);  // ; = , - . / `
  range(VK_OEM_4, VK_OEM_7, KeyClass::ordinary);  // [ \ ] '
  for (int code : {VK_ESCAPE, VK_SPACE, VK_RETURN, VK_BACK, VK_TAB, VK_CAPITAL, VK_INSERT, VK_DELETE, VK_MULTIPLY,
                   VK_ADD, VK_SUBTRACT, VK_DECIMAL, VK_DIVIDE, 0x92}) {
    classes[static_cast<std::size_t>(code)] = KeyClass::ordinary;
  }
  return classes;
}

constexpr std::array<KeyClass, 256> kClasses = make_classes();

bool held_now(int code) { return (static_cast<unsigned short>(GetAsyncKeyState(code)) & 0x8000) != 0; }

class Win32KeyboardState final : public KeyboardState {
 public:
  std::optional<KeySnapshot> keys() override {
    // Only the codes that can count are asked: each answer is a round trip
    // to the window server under Wine, and the others never change the
    // snapshot.
    HeldKeys held{};
    for (std::size_t code = 1; code < kClasses.size(); ++code) {
      if (kClasses[code] != KeyClass::none) held[code] = held_now(static_cast<int>(code));
    }
    return snapshot_of(held);
  }

  // GetAsyncKeyState reads the physical buttons, whatever their swap.
  bool left_button_down() override { return held_now(VK_LBUTTON); }

  // The process is aware of each monitor's DPI, so these are the virtual
  // desktop's physical pixels.
  std::optional<PointerSnapshot> pointer() override {
    POINT at{};
    if (!GetCursorPos(&at)) return std::nullopt;
    return PointerSnapshot{{at.x, at.y}, held_now(VK_LBUTTON)};
  }
};

}  // namespace

KeySnapshot snapshot_of(const HeldKeys& held) {
  KeySnapshot snapshot;
  for (std::size_t code = 0; code < held.size(); ++code) {
    if (!held[code]) continue;
    note_held(snapshot, kClasses[code]);
  }
  return snapshot;
}

std::unique_ptr<KeyboardState> open_win32_keyboard_state() { return std::make_unique<Win32KeyboardState>(); }

}  // namespace velko
