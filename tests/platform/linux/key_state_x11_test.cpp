// The X11 key and pointer state against a real X server (the test runs under
// tests/support/with-xvfb): keys pressed by another client, before and after
// the state is opened, reach the snapshot by class; the pointer's moves and
// its left button reach the reading.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/key_state_x11.hpp"

// Xlib last: its macros (Bool, None, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velko {
namespace {

using namespace std::chrono_literals;

// Whether `done` holds within a few seconds, asked again every few ms.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class OtherClient {
 public:
  OtherClient() : display_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool connected() const { return display_ != nullptr; }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void left_button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

TEST(KeyState, KeysAndPointerOfAnotherClientUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display != nullptr && *display != '\0') << "run through tests/support/with-xvfb";
  OtherClient other;
  ASSERT_TRUE(other.connected());

  // Held before the state is opened: counted from the first reading.
  other.key(XK_Shift_L, true);
  auto state = open_x11_keyboard_state();
  ASSERT_NE(state, nullptr);
  auto held = [&](const KeySnapshot& expected) { return eventually([&] { return state->keys() == expected; }); };
  EXPECT_TRUE(held(KeySnapshot{.shift = true}));
  other.key(XK_Shift_L, false);
  EXPECT_TRUE(held(KeySnapshot{}));

  struct Case {
    std::string name;
    std::vector<KeySym> keys;
    KeySnapshot expected;
  };
  const std::vector<Case> cases{
      {"right ctrl", {XK_Control_R}, {.ctrl = true}},
      {"ctrl and left alt", {XK_Control_L, XK_Alt_L}, {.ctrl = true, .alt = true}},
      {"super and a letter", {XK_Super_L, XK_a}, {.meta = true, .ordinary = true}},
      {"a function key and a digit", {XK_F5, XK_7}, {.ordinary = true}},
      {"keys outside the list", {XK_Pause, XK_Num_Lock}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (KeySym sym : c.keys) other.key(sym, true);
    EXPECT_TRUE(held(c.expected));
    for (KeySym sym : c.keys) other.key(sym, false);
    EXPECT_TRUE(held(KeySnapshot{}));
  }

  // Moves and the left button, read as the tracker reads them.
  auto pointer_is = [&](int x, int y, bool down) {
    return eventually([&] {
      const auto pointer = state->pointer();
      return pointer && pointer->position == PhysicalPoint{x, y} && pointer->left_button == down;
    });
  };
  other.move(120, 340);
  EXPECT_TRUE(pointer_is(120, 340, false));
  // Still: the same reading again.
  EXPECT_TRUE(pointer_is(120, 340, false));
  other.left_button(true);
  EXPECT_TRUE(pointer_is(120, 340, true));
  EXPECT_TRUE(state->left_button_down());
  other.move(1999, 7);
  EXPECT_TRUE(pointer_is(1999, 7, true));
  other.left_button(false);
  EXPECT_TRUE(pointer_is(1999, 7, false));
  EXPECT_FALSE(state->left_button_down());
}

}  // namespace
}  // namespace velko
