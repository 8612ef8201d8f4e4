#include "platform/linux/window_frames_x11.hpp"

#include <string>

#include "platform/linux/x11_display.hpp"

namespace velko {
namespace {

class X11WindowFrames final : public WindowFrames {
 public:
  velko::Status prefer_dark_frame(std::uint64_t window) override {
    // A connection of its own for this one request: the toolkit's connection
    // is not ours to use, and windows are built rarely.
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) return std::unexpected(std::string("cannot open the X display"));
    const Atom variant = XInternAtom(display.get(), "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom(display.get(), "UTF8_STRING", False);
    static constexpr unsigned char kDark[] = {'d', 'a', 'r', 'k'};
    XChangeProperty(display.get(), static_cast<::Window>(window), variant, utf8, 8, PropModeReplace, kDark,
                    static_cast<int>(sizeof kDark));
    // Processed before the toolkit maps the window on its own connection, so
    // the window manager reads it when it takes the window in.
    XSync(display.get(), False);
    return {};
  }
};

}  // namespace

std::shared_ptr<WindowFrames> make_x11_window_frames() { return std::make_shared<X11WindowFrames>(); }

}  // namespace velko
