// The X11 key grab against a real X server (the test runs under
// tests/support/with-xvfb): conflicts with another client's grab in every
// lock-key state, and press and release read from the grab's connection.

#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/linux/key_grab_x11.hpp"

// Xlib last: its macros (Bool, None, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velko {
namespace {

bool g_other_failed = false;
int note_other_error(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) g_other_failed = true;
  return 0;
}

// Another client's grab of one combination in one lock-key state; true when
// the server granted it.
bool other_grab(Display* display, int keycode, unsigned int modifiers) {
  XSync(display, False);
  g_other_failed = false;
  auto previous = XSetErrorHandler(note_other_error);
  XGrabKey(display, keycode, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  return !g_other_failed;
}

TEST(KeyGrab, ConflictsLockKeysAndEventsUnderXvfb) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display != nullptr && *display != '\0') << "run through tests/support/with-xvfb";
  Display* other = XOpenDisplay(display);
  ASSERT_NE(other, nullptr);
  int key_k = XKeysymToKeycode(other, XK_k);
  int key_j = XKeysymToKeycode(other, XK_j);

  std::vector<std::tuple<std::string, bool, std::thread::id>> fired;  // text, pressed, thread
  X11KeyGrab shortcuts;
  shortcuts.set_handler([&](const Shortcut& shortcut, bool pressed) {
    fired.emplace_back(shortcut.text(), pressed, std::this_thread::get_id());
  });
  ASSERT_TRUE(shortcuts.connected());
  ASSERT_GE(shortcuts.event_descriptor(), 0);
  auto ctrl_alt = [](const char* code) { return Shortcut{kModCtrl | kModAlt, code}; };

  // A grab the other client holds in any single lock-key state blocks ours.
  const std::vector<std::pair<const char*, unsigned int>> held = {
      {"plain", 0}, {"caps lock", LockMask}, {"num lock", Mod2Mask}, {"both locks", LockMask | Mod2Mask}};
  for (const auto& [label, locks] : held) {
    ASSERT_TRUE(other_grab(other, key_k, ControlMask | Mod1Mask | locks)) << label;
    auto registered = shortcuts.register_shortcut(ctrl_alt("KeyK"));
    ASSERT_FALSE(registered) << label;
    EXPECT_NE(registered.error().find("is held by another program"), std::string::npos) << registered.error();
    EXPECT_FALSE(shortcuts.is_registered(ctrl_alt("KeyK"))) << label;
    XUngrabKey(other, key_k, ControlMask | Mod1Mask | locks, DefaultRootWindow(other));
    XSync(other, False);
  }
  // The failed attempts left nothing grabbed behind.
  for (const auto& [label, locks] : held) {
    EXPECT_TRUE(other_grab(other, key_k, ControlMask | Mod1Mask | locks)) << label;
    XUngrabKey(other, key_k, ControlMask | Mod1Mask | locks, DefaultRootWindow(other));
  }
  XSync(other, False);

  // Ours, once held, covers every lock-key state; unregistering frees them all.
  ASSERT_TRUE(shortcuts.register_shortcut(ctrl_alt("KeyJ")));
  EXPECT_TRUE(shortcuts.is_registered(ctrl_alt("KeyJ")));
  EXPECT_FALSE(shortcuts.register_shortcut(ctrl_alt("KeyJ")));  // twice
  for (const auto& [label, locks] : held)
    EXPECT_FALSE(other_grab(other, key_j, ControlMask | Mod1Mask | locks)) << label;

  // Press and release reach the handler on the thread that dispatches the events.
  int control = XKeysymToKeycode(other, XK_Control_L);
  int alt = XKeysymToKeycode(other, XK_Alt_L);
  for (int key : {control, alt, key_j}) XTestFakeKeyEvent(other, static_cast<unsigned>(key), True, 0);
  for (int key : {key_j, alt, control}) XTestFakeKeyEvent(other, static_cast<unsigned>(key), False, 0);
  XFlush(other);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fired.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{shortcuts.event_descriptor(), POLLIN, 0};
    if (::poll(&ready, 1, 50) == 1) shortcuts.dispatch_events();
  }
  ASSERT_EQ(fired.size(), 2u);
  std::string text = ctrl_alt("KeyJ").text();
  EXPECT_EQ(fired[0], std::make_tuple(text, true, std::this_thread::get_id()));
  EXPECT_EQ(fired[1], std::make_tuple(text, false, std::this_thread::get_id()));

  ASSERT_TRUE(shortcuts.unregister_shortcut(ctrl_alt("KeyJ")));
  EXPECT_FALSE(shortcuts.is_registered(ctrl_alt("KeyJ")));
  for (const auto& [label, locks] : held)
    EXPECT_TRUE(other_grab(other, key_j, ControlMask | Mod1Mask | locks)) << label;

  // Codes X has no key for are refused before any grab.
  auto unknown = shortcuts.register_shortcut(ctrl_alt("Lang1"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("names no key"), std::string::npos) << unknown.error();
  XCloseDisplay(other);
}

}  // namespace
}  // namespace velko
