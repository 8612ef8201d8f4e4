/*
 * Turns shortcuts into key grabs on the X root window and passes their presses and releases to one
 * handler. Registering goes from the key's code to a keysym, from there to a keycode of the
 * current keyboard mapping, and files the grab in a map under the shortcut's text. The handler
 * runs only from dispatch_events, which drains the connection behind event_descriptor and matches
 * each key event against that map by keycode and modifiers. One mutex covers the map and the event
 * reading, and is released before the handler is called.
 */
#include "platform/linux/key_grab_x11.hpp"

#include <fmt/format.h>
#include <map>
#include <mutex>
#include <vector>

// Xlib last: its macros (Bool, None, Status) clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velko {

namespace {

// XGrabKey reports a conflict only through the error handler; the flag is
// read right after XSync under the state's lock.
bool g_grab_failed = false;

// Replaces Xlib's default handler, which ends the process on a protocol error. Xlib ignores the
// returned value.
int record_grab_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) g_grab_failed = true;
  return 0;
}

// X compares a grab's modifiers exactly, so each lock state needs a grab of its own. Ctrl is 4,
// LockMask 2 and Mod2Mask 16, so Ctrl is grabbed as 4, 6, 20 and 22.
constexpr unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Must contain every bit x_modifiers can set, or pump would never match a grab that uses the
// absent one.
constexpr unsigned int kRelevantModifiers = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

unsigned int x_modifiers(std::uint8_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & kModCtrl) mask |= ControlMask;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

}  // namespace

std::optional<unsigned long> keysym_for_code(std::string_view code) {
  // The size is checked before the index is used. "KeyC" gives XK_a + 2, which is XK_c: the
  // lower-case keysym, as an unshifted key produces it.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + static_cast<unsigned long>(code[3] - 'A');
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return XK_0 + static_cast<unsigned long>(code[5] - '0');
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return XK_KP_0 + static_cast<unsigned long>(code[6] - '0');
  // No name in the table below starts with F, so returning early here loses none. "F12" gives 1 *
  // 10 + 2 = 12 and so XK_F1 + 11, while "F0" and "F25" give nothing.
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int number = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return XK_F1 + static_cast<unsigned long>(number - 1);
    return std::nullopt;
  }
  // Built on the first call and kept. The keys are views of string literals, which live as long as
  // the program.
  static const std::map<std::string_view, unsigned long> kNamed = {
      {"Space", XK_space},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Prior},
      {"PageDown", XK_Next},
      {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},
      {"ArrowLeft", XK_Left},
      {"ArrowRight", XK_Right},
      {"Minus", XK_minus},
      {"Equal", XK_equal},
      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright},
      {"Backslash", XK_backslash},
      {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},
      {"Backquote", XK_grave},
      {"Comma", XK_comma},
      {"Period", XK_period},
      {"Slash", XK_slash},
      {"IntlBackslash", XK_less},
      {"CapsLock", XK_Caps_Lock},
      {"NumLock", XK_Num_Lock},
      {"ScrollLock", XK_Scroll_Lock},
      {"PrintScreen", XK_Print},
      {"Pause", XK_Pause},
      {"ContextMenu", XK_Menu},
      {"NumpadAdd", XK_KP_Add},
      {"NumpadSubtract", XK_KP_Subtract},
      {"NumpadMultiply", XK_KP_Multiply},
      {"NumpadDivide", XK_KP_Divide},
      {"NumpadDecimal", XK_KP_Decimal},
      {"NumpadEnter", XK_KP_Enter},
      {"NumpadEqual", XK_KP_Equal},
      {"AudioVolumeUp", 0x1008FF13},
      {"AudioVolumeDown", 0x1008FF11},
      {"AudioVolumeMute", 0x1008FF12},
      {"MediaPlayPause", 0x1008FF14},
      {"MediaStop", 0x1008FF15},
      {"MediaTrackNext", 0x1008FF17},
      {"MediaTrackPrevious", 0x1008FF16},
  };
  auto it = kNamed.find(code);
  if (it == kNamed.end()) return std::nullopt;
  return it->second;
}

struct X11KeyGrab::State {
  Handler handler;
  std::mutex mutex;
  Display* display = nullptr;
  ::Window root = 0;
  // The modifiers are stored without lock bits; unregistering adds the variants again. Keeping the
  // keycode means the ungrab names the same key as the grab did.
  struct Grab {
    Shortcut shortcut;
    int keycode;
    unsigned int modifiers;
  };
  std::map<std::string, Grab> grabs;  // by shortcut text

  // Matches are copied out under the lock and delivered after it is released, so a handler may
  // register or unregister shortcuts without deadlocking on the mutex or disturbing the loop over
  // the map.
  void pump() {
    std::vector<std::pair<Shortcut, bool>> fired;
    {
      std::lock_guard lock(mutex);
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        // Drops the lock and pointer button bits, so all four variants compare equal to the stored
        // value: Ctrl with Num Lock on arrives as 20 and becomes 4.
        unsigned int modifiers = event.xkey.state & kRelevantModifiers;
        for (const auto& [text, grab] : grabs)
          if (grab.keycode == static_cast<int>(event.xkey.keycode) && grab.modifiers == modifiers)
            fired.emplace_back(grab.shortcut, event.type == KeyPress);
      }
    }
    if (handler)
      for (const auto& [shortcut, pressed] : fired) handler(shortcut, pressed);
  }
};

// Without a display the object stays usable: the pointer remains null and the other methods test
// for it or find an empty map.
X11KeyGrab::X11KeyGrab() : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(nullptr);
  if (state_->display == nullptr) return;
  state_->root = DefaultRootWindow(state_->display);
  // Held keys send one press and one release instead of repeated pairs.
  XkbSetDetectableAutoRepeat(state_->display, True, nullptr);
}

// The server releases a client's grabs when its connection closes, so none are undone one by one.
X11KeyGrab::~X11KeyGrab() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool X11KeyGrab::connected() const { return state_->display != nullptr; }

void X11KeyGrab::set_handler(Handler handler) { state_->handler = std::move(handler); }

int X11KeyGrab::event_descriptor() const { return state_->display == nullptr ? -1 : ConnectionNumber(state_->display); }

void X11KeyGrab::dispatch_events() {
  if (state_->display != nullptr) state_->pump();
}

std::expected<void, std::string> X11KeyGrab::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(state_->mutex);
  if (state_->display == nullptr) return std::unexpected(std::string("no X display for global shortcuts"));
  std::string text = shortcut.text();
  if (state_->grabs.contains(text)) return std::unexpected(fmt::format("{} is already registered", text));
  auto keysym = keysym_for_code(shortcut.code);
  if (!keysym) return std::unexpected(fmt::format("{} names no key of this keyboard", text));
  // Zero means that no key of the current mapping produces this keysym.
  int keycode = XKeysymToKeycode(state_->display, *keysym);
  if (keycode == 0) return std::unexpected(fmt::format("{} names no key of this keyboard", text));
  unsigned int modifiers = x_modifiers(shortcut.modifiers);

  // Errors of earlier requests arrive here, while the previous handler is still installed, and are
  // not mistaken for a failed grab.
  XSync(state_->display, False);
  g_grab_failed = false;
  auto previous = XSetErrorHandler(record_grab_error);
  for (unsigned int lock_bits : kLockVariants)
    XGrabKey(state_->display, keycode, modifiers | lock_bits, state_->root, False, GrabModeAsync, GrabModeAsync);
  // XGrabKey only queues a request. This round trip brings its errors in before the flag is read.
  XSync(state_->display, False);
  bool failed = g_grab_failed;
  if (failed) {
    // Undo the variants that did succeed; ungrabbing one we never held is harmless.
    for (unsigned int lock_bits : kLockVariants)
      XUngrabKey(state_->display, keycode, modifiers | lock_bits, state_->root);
    // Completes the ungrabs before the previous handler returns, so that their errors do not reach
    // it.
    XSync(state_->display, False);
  }
  XSetErrorHandler(previous);
  if (failed) return std::unexpected(fmt::format("{} is held by another program", text));
  state_->grabs.emplace(text, State::Grab{shortcut, keycode, modifiers});
  return {};
}

std::expected<void, std::string> X11KeyGrab::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->grabs.find(shortcut.text());
  // Unregistering an unknown shortcut succeeds. This also covers a missing display, since nothing
  // can have been added to the map then.
  if (it == state_->grabs.end()) return {};
  for (unsigned int lock_bits : kLockVariants)
    XUngrabKey(state_->display, it->second.keycode, it->second.modifiers | lock_bits, state_->root);
  XSync(state_->display, False);
  state_->grabs.erase(it);
  return {};
}

bool X11KeyGrab::is_registered(const Shortcut& shortcut) {
  std::lock_guard lock(state_->mutex);
  return state_->grabs.contains(shortcut.text());
}

}  // namespace velko
