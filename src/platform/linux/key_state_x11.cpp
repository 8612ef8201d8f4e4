#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <mutex>

#include "platform/linux/key_state_x11.hpp"

namespace velko {
namespace {

KeyClass class_of(KeySym sym) {
  switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
      return KeyClass::ctrl;
    case XK_Shift_L:
    case XK_Shift_R:
      return KeyClass::shift;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_ISO_Level3_Shift:  // AltGr
    case XK_Meta_L:
    case XK_Meta_R:
      return KeyClass::alt;
    case XK_Super_L:
    case XK_Super_R:
      return KeyClass::meta;
    default:
      break;
  }
  if ((sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z) || (sym >= XK_0 && sym <= XK_9)) {
    return KeyClass::ordinary;
  }
  if (sym >= XK_F1 && sym <= XK_F20) return KeyClass::ordinary;
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return KeyClass::ordinary;
  switch (sym) {
    case XK_Escape:
    case XK_space:
    case XK_Return:
    case XK_BackSpace:
    case XK_Tab:
    case XK_Caps_Lock:
    case XK_Left:
    case XK_Right:
    case XK_Up:
    case XK_Down:
    case XK_Home:
    case XK_End:
    case XK_Page_Up:
    case XK_Page_Down:
    case XK_Insert:
    case XK_Delete:
    case XK_KP_Multiply:
    case XK_KP_Add:
    case XK_KP_Subtract:
    case XK_KP_Decimal:
    case XK_KP_Divide:
    case XK_semicolon:
    case XK_equal:
    case XK_comma:
    case XK_minus:
    case XK_period:
    case XK_slash:
    case XK_grave:
    case XK_bracketleft:
    case XK_backslash:
    case XK_bracketright:
    case XK_apostrophe:
    case XK_less:
      return KeyClass::ordinary;
    default:
      return KeyClass::none;
  }
}

class X11KeyboardState final : public KeyboardState {
 public:
  explicit X11KeyboardState(Display* display) : display_(display) {
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    for (int code = min_code; code <= max_code && code < 256; ++code) {
      classes_[static_cast<std::size_t>(code)] =
          class_of(XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0));
    }
  }
  ~X11KeyboardState() override { XCloseDisplay(display_); }

  std::optional<KeySnapshot> keys() override {
    std::lock_guard lock(mutex_);
    char map[32];
    if (XQueryKeymap(display_, map) == 0) return std::nullopt;
    KeySnapshot snapshot;
    for (std::size_t code = 0; code < 256; ++code) {
      if ((static_cast<unsigned char>(map[code / 8]) >> (code % 8) & 1) == 0) continue;
      note_held(snapshot, classes_[code]);
    }
    return snapshot;
  }

  bool left_button_down() override {
    const auto state = pointer();
    return state && state->left_button;
  }

  // Root-window coordinates are the desktop's physical pixels.
  std::optional<PointerSnapshot> pointer() override {
    std::lock_guard lock(mutex_);
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
      return std::nullopt;
    }
    return PointerSnapshot{{root_x, root_y}, (mask & Button1Mask) != 0};
  }

 private:
  std::mutex mutex_;
  Display* display_;
  std::array<KeyClass, 256> classes_{};
};

}  // namespace

std::unique_ptr<KeyboardState> open_x11_keyboard_state() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_unique<X11KeyboardState>(display);
}

}  // namespace velko
