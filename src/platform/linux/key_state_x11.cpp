#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>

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

// Raw key and button events reach the root window's listeners whatever
// grab is active from XInput 2.1 on; older servers are polled.
std::optional<int> select_raw_events(Display* display) {
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) return std::nullopt;
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    return std::nullopt;
  }
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  // XISetMask's own arithmetic is in int, which the build's conversion
  // warnings refuse; the same bit, set in unsigned arithmetic.
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion}) {
    auto& byte = bits[static_cast<std::size_t>(type >> 3)];
    byte = static_cast<unsigned char>(byte | (1u << static_cast<unsigned>(type & 7)));
  }
  XIEventMask mask{XIAllDevices, static_cast<int>(bits.size()), bits.data()};
  if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success) return std::nullopt;
  XSync(display, False);
  return opcode;
}

// One connection serves every reader: the held keys are kept from the raw
// key events, so a reading costs no request to the server, and the pointer is
// asked for only after it moved or a button changed (and now and then, for
// a pointer warped by another program, which sends no raw event).
class X11KeyboardState final : public KeyboardState {
 public:
  explicit X11KeyboardState(Display* display) : display_(display) {
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    for (int code = min_code; code <= max_code && code < 256; ++code) {
      classes_[static_cast<std::size_t>(code)] =
          class_of(XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0));
    }
    raw_opcode_ = select_raw_events(display_);
    // Selected first, then read: a key pressed in between is in both.
    if (raw_opcode_ && !read_keymap(held_)) raw_opcode_.reset();
  }
  ~X11KeyboardState() override { XCloseDisplay(display_); }

  std::optional<KeySnapshot> keys() override {
    std::lock_guard lock(mutex_);
    std::array<bool, 256> polled{};
    if (raw_opcode_) {
      drain_events();
    } else if (!read_keymap(polled)) {
      return std::nullopt;
    }
    const std::array<bool, 256>& held = raw_opcode_ ? held_ : polled;
    KeySnapshot snapshot;
    for (std::size_t code = 0; code < held.size(); ++code) {
      if (held[code]) note_held(snapshot, classes_[code]);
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
    const auto now = std::chrono::steady_clock::now();
    if (raw_opcode_) {
      drain_events();
      if (last_pointer_ && !pointer_changed_ && now - last_query_ < kPointerRefresh) return last_pointer_;
    }
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    pointer_changed_ = false;
    last_query_ = now;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
      last_pointer_.reset();
      return std::nullopt;
    }
    last_pointer_ = PointerSnapshot{{root_x, root_y}, (mask & Button1Mask) != 0};
    return last_pointer_;
  }

 private:
  static constexpr std::chrono::milliseconds kPointerRefresh{1000};

  bool read_keymap(std::array<bool, 256>& held) {
    char map[32];
    if (XQueryKeymap(display_, map) == 0) return false;
    for (std::size_t code = 0; code < held.size(); ++code) {
      held[code] = (static_cast<unsigned char>(map[code / 8]) >> (code % 8) & 1) != 0;
    }
    return true;
  }

  // What the server has sent so far, read without waiting or asking.
  void drain_events() {
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      XGenericEventCookie& cookie = event.xcookie;
      if (cookie.type != GenericEvent || cookie.extension != *raw_opcode_ || !XGetEventData(display_, &cookie)) {
        continue;
      }
      const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
      switch (cookie.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
          if (raw->detail >= 0 && raw->detail < 256) {
            held_[static_cast<std::size_t>(raw->detail)] = cookie.evtype == XI_RawKeyPress;
          }
          break;
        default:
          pointer_changed_ = true;
          break;
      }
      XFreeEventData(display_, &cookie);
    }
  }

  std::mutex mutex_;
  Display* display_;
  std::array<KeyClass, 256> classes_{};
  std::optional<int> raw_opcode_;
  std::array<bool, 256> held_{};
  std::optional<PointerSnapshot> last_pointer_;
  bool pointer_changed_ = false;
  std::chrono::steady_clock::time_point last_query_{};
};

}  // namespace

std::unique_ptr<KeyboardState> open_x11_keyboard_state() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  return std::make_unique<X11KeyboardState>(display);
}

}  // namespace velko
