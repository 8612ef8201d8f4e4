// The Windows desktop backend under Wine on a private Xvfb: injection read
// back through GetCursorPos and GetAsyncKeyState, a GDI copy of a window
// the test painted, and the pure coordinate, wheel and key tables.

#include <windows.h>

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "platform/windows/desktop_win32.hpp"
#include "wine_check.hpp"
#include "wine_wait.hpp"

namespace velko {
namespace {

using wine::Check;
using wine::eventually;
using wine::key_held;

// Drives the desktop backend and reads the effect back through the system or through the backend's
// own queries. Tables for coordinates, wheel and keys are compared first and touch no device; then
// keys, pointer and screen capture run in turn on the one backend opened at the end of the file.
// Each input test opens its own device, whose lifetime matters because closing it releases held
// keys. Effects of injected input are polled for, since they may show a moment after the call
// returns. The capture test paints its own window, so it knows the exact colour and place to look
// for.
void pure_tables(Check& check) {
  struct CoordinateRow {
    PhysicalPoint point;
    VirtualDesktop desktop;
    PhysicalPoint pixel;  // where Windows puts the pointer
  };
  // Besides corners and inner points, the rows take a desktop that starts left of zero and points
  // off it, which are held to the edge: the last column of the 4800 wide desktop is -2880 + 4800 -
  // 1 = 1919.
  for (const auto& row :
       {CoordinateRow{{0, 0}, {0, 0, 1024, 768}, {0, 0}}, CoordinateRow{{1023, 767}, {0, 0, 1024, 768}, {1023, 767}},
        CoordinateRow{{333, 511}, {0, 0, 1920, 1080}, {333, 511}},
        CoordinateRow{{-2880, 5}, {-2880, 0, 4800, 1620}, {-2880, 5}},
        CoordinateRow{{-5000, -7}, {-2880, 0, 4800, 1620}, {-2880, 0}},
        CoordinateRow{{9000, 9000}, {-2880, 0, 4800, 1620}, {1919, 1619}},
        CoordinateRow{{1, 1}, {0, 0, 3, 3}, {1, 1}}}) {
    const auto [dx, dy] = absolute_coordinates(row.point, row.desktop);
    // Windows' own mapping of an absolute coordinate to a pixel.
    const auto back = [](std::int64_t c, std::int64_t origin, std::int64_t size) {
      // The division truncates, so a coordinate must be rounded up to reach its pixel: on a
      // desktop 3 wide, 21845 * 3 / 65536 is still 0, while 21846 gives 1.
      return static_cast<std::int32_t>(origin + c * size / 65536);
    };
    const auto what = fmt::format("({}, {})", row.point.x, row.point.y);
    check.that(dx >= 0 && dx <= 65535 && dy >= 0 && dy <= 65535, what + " stays in 0..65535");
    check.equal(back(dx, row.desktop.left, row.desktop.width), row.pixel.x, what + " lands on its column");
    check.equal(back(dy, row.desktop.top, row.desktop.height), row.pixel.y, what + " lands on its row");
  }
  struct WheelRow {
    std::int32_t notches, delta;
  };
  // A notch is 120 units with the sign turned round. The extremes are held to whole notches that
  // fit 32 bits: 17895697 * 120 = 2147483640, just under INT32_MAX.
  for (const auto& row : {WheelRow{0, 0}, WheelRow{1, -120}, WheelRow{3, -360}, WheelRow{-2, 240},
                          WheelRow{INT32_MAX, -17895697 * 120}, WheelRow{INT32_MIN, 17895697 * 120}}) {
    check.equal(wheel_delta(row.notches), row.delta, fmt::format("the delta of {} notches", row.notches));
  }
  struct KeyRow {
    Key key;
    int vk;
  };
  // Modifiers map to their left-hand keys, and a lower-case letter to its upper-case code, which
  // is how Windows numbers letter keys.
  for (const auto& row :
       {KeyRow{Key::of(NamedKey::control), VK_LCONTROL}, KeyRow{Key::of(NamedKey::shift), VK_LSHIFT},
        KeyRow{Key::of(NamedKey::alt), VK_LMENU}, KeyRow{Key::of(NamedKey::meta), VK_LWIN},
        KeyRow{Key::of(NamedKey::return_key), VK_RETURN}, KeyRow{Key::of(NamedKey::space), VK_SPACE},
        KeyRow{Key::of(NamedKey::f1), VK_F1}, KeyRow{Key::of(NamedKey::f12), VK_F12},
        KeyRow{Key::of(NamedKey::page_up), VK_PRIOR}, KeyRow{Key::of(NamedKey::page_down), VK_NEXT},
        KeyRow{Key::of(NamedKey::delete_key), VK_DELETE}, KeyRow{Key::of(NamedKey::escape), VK_ESCAPE},
        KeyRow{Key::of(NamedKey::left_arrow), VK_LEFT}, KeyRow{Key::of(NamedKey::up_arrow), VK_UP},
        KeyRow{Key::of(U's'), 'S'}, KeyRow{Key::of(U'7'), '7'}, KeyRow{Key::of(U' '), VK_SPACE}}) {
    const auto vk = virtual_key_for(row.key);
    // A missing mapping becomes -1, which equals no expected code, so it fails the row without
    // reading an empty optional.
    check.equal(vk ? int{*vk} : -1, row.vk, "the virtual key of " + key_text(row.key));
  }
  // U+1F600 takes two UTF-16 units, so no single wchar_t can stand for it.
  check.that(!virtual_key_for(Key::of(U'\U0001F600')), "a character beyond the BMP has no key");
}

// Ctrl+S as the key grammar gives it, read back through GetAsyncKeyState;
// closing the device lets go of what it still held.
void keys_reach_the_key_state(Check& check, DesktopBackend& backend) {
  {
    // Control is not released by hand in this block. The device is destroyed at the block's end,
    // and the check after it sees what closing does.
    auto device = backend.input->open_device();
    if (!check.that(device.has_value(), "the device opens")) return;
    check.that((*device)->press(Key::of(NamedKey::control)).has_value(), "press Control");
    check.that((*device)->press(Key::of(U's')).has_value(), "press s");
    check.that(eventually([] { return key_held(VK_LCONTROL) && key_held('S'); }), "Ctrl+S is held");
    check.that((*device)->release(Key::of(U's')).has_value(), "release s");
    check.that(eventually([] { return !key_held('S') && key_held(VK_LCONTROL); }), "S goes up, Control stays");
    check.that((*device)->type_text("ñ\t").has_value(), "a Unicode character and a tab are typed");
    // The explicit length 3 keeps the NUL and the b; built from the literal alone, the string
    // would end after the a.
    const auto nul = (*device)->type_text(std::string("a\0b", 3));
    // Success is turned into an empty string, so one comparison covers both the failure and its
    // message.
    check.equal(nul ? std::string() : nul.error(), std::string("the text holds a NUL character"), "a NUL fails");
  }
  check.that(eventually([] { return !key_held(VK_LCONTROL); }), "closing the device releases Control");
}

// Moves land on the pixel asked for, points off the desktop go to its edge,
// and a drag holds the button along its path.
void pointer_follows_moves(Check& check, DesktopBackend& backend) {
  auto device = backend.input->open_device();
  if (!check.that(device.has_value(), "the device opens")) return;
  // Width less one is the last column only while the virtual desktop starts at (0, 0), which the
  // (-40, 5000) row below expects too.
  const int right = GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1, bottom = GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1;
  struct Row {
    PhysicalPoint to, expected;
  };
  for (const Row& row : {Row{{10, 20}, {10, 20}}, Row{{right, bottom}, {right, bottom}}, Row{{517, 333}, {517, 333}},
                         Row{{-40, 5000}, {0, bottom}}}) {
    check.that((*device)->move_to(row.to).has_value(), "move");
    check.that(eventually([&] { return backend.input->cursor_position() == row.expected; }),
               fmt::format("({}, {}) lands at ({}, {})", row.to.x, row.to.y, row.expected.x, row.expected.y));
  }
  // The drag's path: press at the start, twenty steps truncated towards
  // zero, release at the end.
  const PhysicalPoint from{300, 200}, to{293, 203};
  check.that((*device)->move_to(from).has_value(), "move to the drag's start");
  check.that((*device)->press(MouseButton::left).has_value(), "press left");
  check.that(eventually([&] { return backend.input->left_button_down(); }), "the left button is down");
  for (int i = 1; i <= 20; ++i) {
    // Multiplying before dividing keeps the fractions until the end. The offsets are -7 and 3, so
    // step 1 stays at (300, 200), as -7 / 20 is 0; step 3 reaches 299, as -21 / 20 is -1; step 20
    // lands on (293, 203).
    const PhysicalPoint step{from.x + i * (to.x - from.x) / 20, from.y + i * (to.y - from.y) / 20};
    // Each step is awaited before the next, so a skipped or merged move would show.
    check.that(
        (*device)->move_to(step).has_value() && eventually([&] { return backend.input->cursor_position() == step; }),
        fmt::format("drag step {}", i));
  }
  check.that(backend.input->left_button_down(), "the button stays down to the drag's end");
  check.that((*device)->release(MouseButton::left).has_value(), "release left");
  check.that(eventually([&] { return !backend.input->left_button_down(); }), "the left button is up");
  // Only the calls' results are checked here; zero notches must count as success, not as an error.
  check.that((*device)->wheel(3).has_value() && (*device)->wheel(0).has_value(), "the wheel turns");
}

// BeginPaint and EndPaint mark the area as painted; without them Windows would keep asking with
// WM_PAINT.
LRESULT CALLBACK paint_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HBRUSH brush = CreateSolidBrush(RGB(0xff, 0x20, 0x00));
    FillRect(dc, &paint.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// A window painted orange-red shows in the copy of its monitor at its own
// place, with alpha 255, and nowhere outside it.
void capture_reads_a_painted_window(Check& check, DesktopBackend& backend) {
  auto monitors = backend.capture->monitors();
  if (!check.that(monitors && !monitors->empty(), "the monitors are listed")) return;
  const CaptureMonitor first = monitors->front();
  // SM_CXSCREEN is the primary monitor's width, so this relies on the primary being listed first.
  check.equal(first.size.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)), "the monitor's width");
  check.that(first.scale.has_value(), "the monitor's scale is read");
  auto at = backend.capture->monitor_at({first.origin.x + 5, first.origin.y + 5});
  check.that(at && *at == first, "the point is on the first monitor");
  auto outside = backend.capture->monitor_at({-100000, -100000});
  check.equal(outside ? std::string() : outside.error(), std::string("no monitor holds the point (-100000, -100000)"),
              "a point off every monitor");

  WNDCLASSW type{};
  type.lpfnWndProc = paint_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"velko-capture-test";
  RegisterClassW(&type);
  // A popup without a border is all client area, so the paint fills the full 160 by 90. Topmost
  // keeps ordinary windows from covering it.
  HWND window =
      CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, type.lpszClassName, L"", WS_POPUP | WS_VISIBLE,
                      first.origin.x + 200, first.origin.y + 150, 160, 90, nullptr, nullptr, type.hInstance, nullptr);
  // Sends WM_PAINT straight to the window procedure, which matters because this test runs no
  // message loop.
  UpdateWindow(window);
  const auto pixel = [](const Image& image, std::uint32_t x, std::uint32_t y) {
    // Four bytes a pixel, rows without padding: in an image 1024 wide, (280, 195) starts at byte
    // (195 * 1024 + 280) * 4 = 799840. The point must lie inside the image.
    const auto* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  const std::array<int, 4> red{0xff, 0x20, 0x00, 255};
  // Starts as an error and then holds the latest try, so after the polling it is the very copy
  // that matched.
  std::expected<Image, std::string> image = std::unexpected(std::string());
  const bool painted = eventually([&] {
    image = backend.capture->capture(first);
    // The window's middle: 200 + 160 / 2 = 280 and 150 + 90 / 2 = 195, counted from the monitor's
    // origin like the copy itself.
    return image && pixel(*image, 280, 195) == red;
  });
  // The pixel checks read the image, which may hold only an error when the painting was never
  // seen.
  if (check.that(painted, "the painted window is in the copy")) {
    check.equal(image->width, first.size.width, "the copy's width");
    check.equal(image->height, first.size.height, "the copy's height");
    // The first and last pixels of the window: 200 + 160 - 1 = 359 and 150 + 90 - 1 = 239.
    for (auto [x, y] : {std::pair{200u, 150u}, {359u, 239u}})
      check.that(pixel(*image, x, y) == red, fmt::format("({}, {}) is inside", x, y));
    // One pixel beyond the left, right and bottom edges, and the copy's far corner; a shift by a
    // single pixel would fail here.
    for (auto [x, y] : {std::pair{199u, 150u}, {360u, 239u}, {200u, 240u}, {0u, 0u}}) {
      check.that(pixel(*image, x, y) != red, fmt::format("({}, {}) is outside", x, y));
      check.equal(pixel(*image, x, y)[3], 255, "alpha");
    }
  }
  DestroyWindow(window);
  // One zero side is enough to make a monitor empty, even with a height of 5.
  const auto empty = backend.capture->capture({0, {0, 0}, {0, 5}, std::nullopt});
  check.equal(empty ? std::string() : empty.error(), std::string("the monitor is empty"), "an empty monitor");
}

}  // namespace
}  // namespace velko

int test_desktop_win32() {
  velko::wine::Check check("desktop_win32");
  auto backend = velko::open_win32_desktop();
  if (!check.that(backend.has_value(), "the backend opens")) return check.result();
  velko::pure_tables(check);
  velko::keys_reach_the_key_state(check, **backend);
  velko::pointer_follows_moves(check, **backend);
  velko::capture_reads_a_painted_window(check, **backend);
  return check.result();
}
