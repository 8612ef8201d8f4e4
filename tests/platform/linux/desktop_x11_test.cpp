// The X11 backend against a real X server: the test runs under
// tests/support/with-xvfb, which gives it a private Xvfb of 2560x1440.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "common/text.hpp"
#include "desktop/screen_capture.hpp"
#include "platform/linux/desktop_x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace velko {
namespace {

using Clock = std::chrono::steady_clock;

// Polls `ready` until it holds or the deadline passes.
template <class F>
bool wait_until(F ready, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // The condition is tried before the clock is looked at, so it gets at least one try even with a
  // limit of zero.
  const auto deadline = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The backend is given only the display's name, not display_, so drawing and focus changes made
// here must reach the server before a backend call can be expected to see them. That is why the
// helpers and tests end their requests with XSync.
class Xvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "run through tests/support/with-xvfb";
    name_ = display;
  }

  void SetUp() override {
    display_ = XOpenDisplay(name_.c_str());
    ASSERT_NE(display_, nullptr);
    auto backend = open_x11_desktop(name_);
    ASSERT_TRUE(backend) << backend.error();
    backend_ = *backend;
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed on an assertion, so the display may still be null here.
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // A window of the test's own client, mapped and focused.
  ::Window client_window(int x, int y) {
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    // Override-redirect keeps a window manager from moving or framing the window, so it stays at
    // the x and y the tests compute with. StructureNotifyMask below is what makes the server send
    // the MapNotify waited for.
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | KeyPressMask | StructureNotifyMask;
    ::Window w = XCreateWindow(display_, RootWindow(display_, screen), x, y, 200, 200, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, w);
    XEvent event;
    EXPECT_TRUE(wait_until([&] { return XCheckTypedWindowEvent(display_, w, MapNotify, &event); }));
    // The server refuses focus to a window that is not viewable, hence the wait for MapNotify
    // first. The XSync after it makes sure the focus is in place before any input is sent.
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
    return w;
  }

  // The next event of `type`, within the deadline.
  std::optional<XEvent> next_event(int type) {
    XEvent event;
    // XCheckTypedEvent takes out the first event of this type and leaves the others queued, so a
    // test can skip events it does not ask for.
    if (!wait_until([&] { return XCheckTypedEvent(display_, type, &event) == True; }, std::chrono::seconds(10))) {
      return std::nullopt;
    }
    return event;
  }

  static inline std::string name_;
  Display* display_ = nullptr;
  std::shared_ptr<DesktopBackend> backend_;
};

TEST_F(Xvfb, CaptureFindsARectangleDrawnOnTheRoot) {
  const ::Window root = DefaultRootWindow(display_);
  GC gc = XCreateGC(display_, root, 0, nullptr);
  XSetForeground(display_, gc, 0x000000);
  XFillRectangle(display_, root, gc, 0, 0, 2560, 1440);
  // Red 255, green 32, blue 0: the values the inside points are compared with further down.
  XSetForeground(display_, gc, 0xff2000);
  XFillRectangle(display_, root, gc, 800, 600, 400, 200);
  XFreeGC(display_, gc);
  // XFillRectangle only queues its request; without this the capture could read the root before it
  // is painted.
  XSync(display_, False);

  auto monitors = backend_->capture->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  auto image = backend_->capture->capture(monitors->front());
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 2560u);
  auto encoded = encode_capture(*image);
  ASSERT_TRUE(encoded) << encoded.error();
  ASSERT_EQ(encoded->width, 1280u);
  ASSERT_EQ(encoded->height, 720u);
  auto jpeg = decode_image(*base64_decode(encoded->data), ImageFormat::jpeg);
  ASSERT_TRUE(jpeg);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    // Rows follow each other with three bytes a pixel: (405, 305) in a 1280 wide image starts at
    // byte (305 * 1280 + 405) * 3 = 1172415.
    const auto* p = &jpeg->pixels[(std::size_t{y} * jpeg->width + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Half the size in the encoding: the rectangle spans (400, 300)-(600, 400).
  struct Row {
    std::uint32_t x, y;
    bool inside;
  };
  // The points near an edge lie 5 pixels to either side of it, which leaves room for the blur that
  // scaling and JPEG put there while still catching a shifted or wrongly scaled rectangle.
  for (const Row& row : std::vector<Row>{{405, 305, true},
                                         {500, 350, true},
                                         {595, 395, true},
                                         {395, 350, false},
                                         {500, 295, false},
                                         {605, 350, false},
                                         {500, 405, false},
                                         {10, 10, false}}) {
    const auto c = at(row.x, row.y);
    if (row.inside) {
      EXPECT_GT(c[0], 220) << row.x << "," << row.y;
      // JPEG is lossy, so green may lie anywhere from 7 to 57 around the drawn 32.
      EXPECT_NEAR(c[1], 32, 25) << row.x << "," << row.y;
      EXPECT_LT(c[2], 30) << row.x << "," << row.y;
    } else {
      EXPECT_LT(c[0], 40) << row.x << "," << row.y;
    }
  }
}

TEST_F(Xvfb, RepeatedCapturesOfAnySizeShowTheRootAsItIsNow) {
  const ::Window root = DefaultRootWindow(display_);
  GC gc = XCreateGC(display_, root, 0, nullptr);
  const auto fill = [&](unsigned long colour) {
    XSetForeground(display_, gc, colour);
    XFillRectangle(display_, root, gc, 0, 0, 2560, 1440);
    XSync(display_, False);
  };
  // A small odd-sized region, the whole screen (a larger copy), then the
  // small region again: each shows the colour drawn just before it, in
  // every pixel.
  struct Row {
    CaptureMonitor region;
    unsigned long colour;
    std::array<std::uint8_t, 4> rgba;
  };
  // The last region starts at (2500, 1400) and ends one pixel short of the right and bottom edges.
  // Its odd width and height, like the first one's, would show up rows read with a wrong stride.
  for (const Row& row : std::vector<Row>{{{0, {7, 5}, {41, 23}, std::nullopt}, 0x102030, {0x10, 0x20, 0x30, 255}},
                                         {{0, {0, 0}, {2560, 1440}, std::nullopt}, 0xa0b0c0, {0xa0, 0xb0, 0xc0, 255}},
                                         {{0, {2500, 1400}, {59, 39}, std::nullopt}, 0x0000ff, {0, 0, 0xff, 255}}}) {
    fill(row.colour);
    auto image = backend_->capture->capture(row.region);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(std::pair(image->width, image->height), std::pair(row.region.size.width, row.region.size.height));
    std::size_t wrong = 0;
    // Four bytes a pixel, alpha included. Mismatches are counted so that a bad capture of the
    // whole screen gives one failure and not millions.
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
      wrong += !std::equal(row.rgba.begin(), row.rgba.end(), image->pixels.begin() + static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_EQ(wrong, 0u) << row.region.size.width << "x" << row.region.size.height;
  }
  XFreeGC(display_, gc);
}

TEST_F(Xvfb, ClickReachesAClientAtThePoint) {
  const ::Window w = client_window(100, 120);
  auto device = backend_->input->open_device();
  ASSERT_TRUE(device) << device.error();
  ASSERT_TRUE((*device)->move_to({150, 180}));
  ASSERT_TRUE((*device)->click(MouseButton::left));
  auto event = next_event(ButtonPress);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->xbutton.window, w);
  EXPECT_EQ(event->xbutton.button, 1u);
  // Event coordinates are relative to the window: 150 - 100 = 50 and 180 - 120 = 60.
  EXPECT_EQ(std::pair(event->xbutton.x, event->xbutton.y), std::pair(50, 60));
  EXPECT_EQ(backend_->input->cursor_position(), (PhysicalPoint{150, 180}));
  // A click has to release the button as well as press it.
  EXPECT_FALSE(backend_->input->left_button_down());
}

TEST_F(Xvfb, TypedTextArrivesAsTyped) {
  // Key events go to the focused window, so this client must exist and hold the focus before
  // typing starts.
  client_window(400, 400);
  auto device = backend_->input->open_device();
  ASSERT_TRUE(device) << device.error();
  // Read while the text is typed, as a client reads it: codes borrowed for
  // characters the map lacks are given back once the text is done.
  auto typing = std::async(std::launch::async, [&] { return (*device)->type_text("ñé a\tZ"); });
  std::vector<KeySym> typed;
  // Six characters are typed: ñ, é, space, a, tab and Z. Modifier presses are skipped below and do
  // not count towards the six.
  while (typed.size() < 6) {
    auto event = next_event(KeyPress);
    // Returning early here is sound: the future's destructor waits for the typing thread, and it
    // goes before the device that thread uses.
    ASSERT_TRUE(event) << "only " << typed.size() << " keys arrived";
    KeySym sym = NoSymbol;
    char buffer[8];
    // The lookup applies the event's modifier state, so the key pressed with Shift held comes out
    // as XK_Z and not XK_z.
    XLookupString(&event->xkey, buffer, sizeof buffer, &sym, nullptr);
    if (IsModifierKey(sym)) continue;  // Shift held for a capital
    typed.push_back(sym);
  }
  EXPECT_TRUE(typing.get());
  EXPECT_EQ(typed, (std::vector<KeySym>{XK_ntilde, XK_eacute, XK_space, XK_a, XK_Tab, XK_Z}));
  // The length is given because a plain literal would end at the NUL; text holding one must be
  // refused, not cut to "a".
  EXPECT_FALSE((*device)->type_text(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace velko
