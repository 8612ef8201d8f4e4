// A global shortcut of a builder-run application against a real X server
// (the program runs under tests/support/with-xvfb): registered through the
// application handle and pressed by another X client, it reaches the
// builder's handler on the UI thread, press then release. Qt itself runs
// offscreen; only the key grab talks to the X server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "framework/application.hpp"
#include "framework/test_support.hpp"

// Xlib last: its macros (Bool, None, Status) clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef None
#undef Status

namespace velko {
AssetTable framework_test_pages();
}

namespace velko {
namespace {

// Presses the keys in order and releases them in reverse, as a user would.
void press_and_release(Display* display, const std::vector<KeySym>& keys) {
  for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
  for (auto key = keys.rbegin(); key != keys.rend(); ++key)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, 0);
  XFlush(display);
}

TEST(GlobalShortcut, PressAndReleaseReachTheHandlerOnTheUiThread) {
  const char* display_name = std::getenv("DISPLAY");
  ASSERT_TRUE(display_name != nullptr && *display_name != '\0') << "run through tests/support/with-xvfb";
  testing_support::prepare_headless_environment();
  testing_support::TemporaryHome home("velko-shortcut");
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  ASSERT_TRUE(context) << context.error();
  context->windows.clear();  // the grab needs no page
  Display* other = XOpenDisplay(display_name);
  ASSERT_NE(other, nullptr);

  const Shortcut shortcut{kModCtrl | kModAlt, "KeyJ"};
  std::thread::id ui_thread;
  std::vector<std::tuple<std::string, bool, bool>> fired;  // text, pressed, on the UI thread
  testing_support::Watchdog watchdog(std::chrono::seconds(60));
  ApplicationBuilder builder;
  builder
      .global_shortcuts([&](Application& app, const Shortcut& pressed_shortcut, bool pressed) {
        fired.emplace_back(pressed_shortcut.text(), pressed, std::this_thread::get_id() == ui_thread);
        if (!pressed) app.exit(0);
      })
      .setup([&](Application& app) -> velko::Status {
        ui_thread = std::this_thread::get_id();
        watchdog.arm([handle = &app] { handle->exit(5); });
        AppHandle& handle = app;
        if (auto registered = handle.shortcuts().register_shortcut(shortcut); !registered) return registered;
        press_and_release(other, {XK_Control_L, XK_Alt_L, XK_j});
        return {};
      });
  static char name[] = "global_shortcut_test";
  char* argv[] = {name, nullptr};
  auto code = builder.run(std::move(*context), framework_test_pages(), 1, argv);
  watchdog.finish();
  XCloseDisplay(other);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  const std::vector<std::tuple<std::string, bool, bool>> expected = {{shortcut.text(), true, true},
                                                                     {shortcut.text(), false, true}};
  EXPECT_EQ(fired, expected);
}

}  // namespace
}  // namespace velko
