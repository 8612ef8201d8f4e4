#include "platform/linux/window_frames_x11.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>

#include "platform/linux/x11_errors.hpp"

// Xlib and its shape extension before x11_display.hpp, which ends Xlib's
// Status macro.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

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

  velko::Status set_input_region(std::uint64_t window, const std::optional<std::vector<WindowRect>>& rects) override {
    // One connection kept for the shape requests, which follow the page's
    // controls as they move.
    std::lock_guard lock(mutex_);
    if (!shapes_) shapes_.reset(XOpenDisplay(nullptr));
    if (!shapes_) return std::unexpected(std::string("cannot open the X display"));
    Display* display = shapes_.get();
    const auto id = static_cast<::Window>(window);
    begin_x_error_check();
    if (!rects) {
      XShapeCombineMask(display, id, ShapeInput, 0, 0, None, ShapeSet);
    } else {
      std::vector<XRectangle> shape;
      for (const WindowRect& rect : *rects) {
        if (rect.width <= 0 || rect.height <= 0) continue;
        shape.push_back(XRectangle{clamp<short>(rect.x), clamp<short>(rect.y), clamp<unsigned short>(rect.width),
                                   clamp<unsigned short>(rect.height)});
      }
      XShapeCombineRectangles(display, id, ShapeInput, 0, 0, shape.data(), static_cast<int>(shape.size()), ShapeSet,
                              Unsorted);
    }
    XSync(display, False);
    if (const int code = x_error_code(); code != 0) {
      return std::unexpected(std::string("the X server refused the window's input shape"));
    }
    return {};
  }

 private:
  template <class T>
  static T clamp(std::int32_t value) {
    return static_cast<T>(
        std::clamp<std::int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }

  std::mutex mutex_;
  DisplayHandle shapes_;
};

}  // namespace

std::shared_ptr<WindowFrames> make_x11_window_frames() { return std::make_shared<X11WindowFrames>(); }

}  // namespace velko
