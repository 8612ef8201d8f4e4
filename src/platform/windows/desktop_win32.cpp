// The Windows desktop: monitors in EnumDisplayMonitors order with their
// GetMonitorInfoW rectangles and GetDpiForMonitor scales, GDI BitBlt copies
// into a 32-bit DIB, SendInput for the pointer, the wheel, keys and text.

#include "platform/windows/desktop_win32.hpp"

#include <windows.h>

#include <shellscalingapi.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace velko {
namespace {

// Has to be called straight after the failing function, since later system calls may overwrite the
// thread's last error.
std::string last_error_text(const char* call) {
  const DWORD code = GetLastError();
  return fmt::format("{} failed: {} (os error {})", call, std::system_category().message(static_cast<int>(code)), code);
}

// A monitor as EnumDisplayMonitors found it.
struct FoundMonitor {
  // Kept only so that monitor_at() can match a handle; callers receive the CaptureMonitor alone.
  HMONITOR handle;
  CaptureMonitor monitor;
};

BOOL CALLBACK collect_monitor(HMONITOR handle, HDC, LPRECT, LPARAM list) {
  auto& found = *reinterpret_cast<std::vector<FoundMonitor>*>(list);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Returning FALSE would end the enumeration, so a monitor that cannot be read is skipped and the
  // rest are still visited.
  if (!GetMonitorInfoW(handle, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  std::optional<float> scale;
  UINT dpi_x = 0, dpi_y = 0;
  if (SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x > 0) {
    // 96 DPI is a scale of 1, so 144 gives 1.5. If the DPI cannot be read the scale stays empty
    // and no value is assumed.
    scale = static_cast<float>(dpi_x) / 96.0f;
  }
  // The index is the position among the monitors kept, so skipped ones leave no gap. Right and
  // bottom are exclusive: a monitor from -1920 to 0 has an origin of -1920 and a width of 1920.
  found.push_back({handle,
                   {static_cast<std::uint32_t>(found.size()),
                    {r.left, r.top},
                    {static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top)},
                    scale}});
  return TRUE;
}

std::vector<FoundMonitor> enumerate_monitors() {
  std::vector<FoundMonitor> found;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&found));
  return found;
}

class Win32Capture final : public CaptureFacility {
 public:
  std::expected<std::vector<CaptureMonitor>, std::string> monitors() override {
    auto found = enumerate_monitors();
    if (found.empty()) return std::unexpected(std::string("EnumDisplayMonitors found no monitor"));
    std::vector<CaptureMonitor> out;
    for (const auto& f : found) out.push_back(f.monitor);
    return out;
  }

  std::expected<CaptureMonitor, std::string> monitor_at(PhysicalPoint point) override {
    // With MONITOR_DEFAULTTONULL a point in a gap between monitors gives null and not the nearest
    // monitor.
    const HMONITOR handle = MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL);
    if (handle != nullptr) {
      // Enumerating again gives the monitor the same index that monitors() would report. If it has
      // disappeared in the meantime, the search falls through to the error.
      for (const auto& f : enumerate_monitors())
        if (f.handle == handle) return f.monitor;
    }
    return std::unexpected(fmt::format("no monitor holds the point ({}, {})", point.x, point.y));
  }

  std::expected<Image, std::string> capture(const CaptureMonitor& monitor) override {
    std::lock_guard lock(mutex_);
    const auto width = monitor.size.width, height = monitor.size.height;
    if (width == 0 || height == 0) return std::unexpected(std::string("the monitor is empty"));
    // Bounds width * height * 4 by 0x7fffffff using division, so the check itself cannot overflow.
    // For a height of 2160 the widest allowed is 248551. The zero test above has to come first, as
    // height is a divisor.
    if (width > 0x7fffffff / 4 / height) return std::unexpected(std::string("the monitor is too large to copy"));
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return std::unexpected(last_error_text("GetDC"));
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = static_cast<LONG>(width);
    format.bmiHeader.biHeight = -static_cast<LONG>(height);  // top row first
    format.bmiHeader.biPlanes = 1;
    // At 32 bits a row is exactly width * 4 bytes without padding, which to_rgba() relies on when
    // it reads the pixels as one run.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = memory ? CreateDIBSection(memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    // Only a starting value; each branch below replaces it, so the clean-up at the end is shared
    // by success and failure.
    std::expected<Image, std::string> out = std::unexpected(std::string());
    if (bitmap == nullptr) {
      out = std::unexpected(last_error_text("CreateDIBSection"));
    } else {
      HGDIOBJ previous = SelectObject(memory, bitmap);
      // CAPTUREBLT includes layered windows such as the overlay.
      if (!BitBlt(memory, 0, 0, static_cast<int>(width), static_cast<int>(height), screen, monitor.origin.x,
                  monitor.origin.y, SRCCOPY | CAPTUREBLT)) {
        out = std::unexpected(last_error_text("BitBlt"));
      } else {
        // GDI may batch its calls, so the copy has to be finished before the bits are read
        // directly.
        GdiFlush();
        out = to_rgba(static_cast<const std::uint8_t*>(bits), width, height);
      }
      // A bitmap cannot be deleted while it is selected into a device context, so the old object
      // goes back first.
      SelectObject(memory, previous);
      DeleteObject(bitmap);
    }
    if (memory != nullptr) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return out;
  }

 private:
  // DIB pixels are B G R x; the image wants R G B with alpha 255.
  static Image to_rgba(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height) {
    Image image{width, height, ColorType::rgba8, {}};
    // Widened before multiplying, so the product is not computed in 32 bits.
    const std::size_t count = std::size_t{width} * height;
    image.pixels.resize(count * 4);
    std::uint8_t* out = image.pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
      // The bytes 10 20 30 x (blue, green, red) become 30 20 10 255.
      out[i * 4] = bgrx[i * 4 + 2];
      out[i * 4 + 1] = bgrx[i * 4 + 1];
      out[i * 4 + 2] = bgrx[i * 4];
      out[i * 4 + 3] = 255;
    }
    return image;
  }

  std::mutex mutex_;
};

// These keys share scan codes with others, mostly on the numeric keypad, and the extended flag
// tells them apart. Without it Home could be taken for keypad 7, or right Ctrl for left Ctrl.
bool is_extended(std::uint8_t vk) {
  switch (vk) {
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
    case VK_LWIN:
    case VK_RWIN:
    case VK_RCONTROL:
    case VK_RMENU:
      return true;
    default:
      return false;
  }
}

INPUT key_input(std::uint8_t vk, Press press) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  // The scan code is filled in as well, for programs that read it in place of the virtual key.
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = (is_extended(vk) ? KEYEVENTF_EXTENDEDKEY : 0) | (press == Press::release ? KEYEVENTF_KEYUP : 0);
  return input;
}

// A layout-independent keystroke of one UTF-16 unit.
INPUT unicode_input(wchar_t unit, Press press) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  // wVk stays 0, as KEYEVENTF_UNICODE requires; the unit travels in the scan code field.
  input.ki.wScan = static_cast<WORD>(unit);
  input.ki.dwFlags = KEYEVENTF_UNICODE | (press == Press::release ? KEYEVENTF_KEYUP : 0);
  return input;
}

// Scalars above 0xffff become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose upper bits
// give 0xD83D and lower ten bits 0xDE00.
void append_units(std::vector<wchar_t>& units, char32_t c) {
  if (c >= 0x10000) {
    units.push_back(static_cast<wchar_t>(0xd800 + ((c - 0x10000) >> 10)));
    units.push_back(static_cast<wchar_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
  } else {
    units.push_back(static_cast<wchar_t>(c));
  }
}

// One scalar of UTF-8; an ill-formed byte is taken as itself.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[k])); };
  const std::uint32_t b0 = byte(i);
  // The lead byte decides the length. A stray continuation byte is below 0xc0 and so counts as a
  // single byte, and a sequence cut off by the end of the text is reduced to one byte as well.
  std::size_t length = b0 < 0xc0 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
  if (i + length > text.size()) length = 1;
  // Setting the length to 1 also ends this loop, so nothing past the bad byte is looked at.
  for (std::size_t k = 1; k < length; ++k)
    if ((byte(i + k) & 0xc0) != 0x80) length = 1;
  // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. E2 82 AC
  // starts as 0x02, becomes 0x82 and ends as 0x20AC.
  std::uint32_t c = length == 1 ? b0 : b0 & (0x7fu >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3f);
  i += length;
  return static_cast<char32_t>(c);
}

class Win32Sink final : public InputSink {
 public:
  Status move_to(PhysicalPoint point) override {
    // Read on every move, so a changed monitor layout is followed.
    const VirtualDesktop desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                                 GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const auto [dx, dy] = absolute_coordinates(point, desktop);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    // VIRTUALDESK spreads the absolute range over all monitors; without it the coordinates would
    // cover the primary one only.
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    return send({input});
  }

  Status button(MouseButton button, Press press) override {
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Any button other than left is sent as the right one.
    if (button == MouseButton::left)
      input.mi.dwFlags = press == Press::press ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    else
      input.mi.dwFlags = press == Press::press ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
    return send({input});
  }

  Status wheel(std::int32_t notches) override {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_WHEEL;
    // The field is unsigned, so a negative delta travels as its two's complement bits.
    input.mi.mouseData = static_cast<DWORD>(wheel_delta(notches));
    return send({input});
  }

  Status key(const Key& key, Press press) override {
    // A character with a key of its own on the current layout is sent as that key, so it can
    // combine with held modifiers. The rest go as Unicode units, two for a character outside the
    // 16-bit range.
    if (auto vk = virtual_key_for(key)) return send({key_input(*vk, press)});
    std::vector<wchar_t> units;
    append_units(units, key.character);
    std::vector<INPUT> inputs;
    for (wchar_t unit : units) inputs.push_back(unicode_input(unit, press));
    return send(std::move(inputs));
  }

  Status type_text(std::string_view text) override {
    // Checked before anything is sent, so a refused text leaves nothing half typed.
    if (text.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("the text holds a NUL character"));
    }
    std::vector<INPUT> inputs;
    std::vector<wchar_t> units;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = next_scalar(text, i);
      // Tab and newline are sent as real keystrokes, so programs can react to the Tab and Enter
      // keys.
      if (c == U'\t' || c == U'\n') {
        const std::uint8_t vk = c == U'\t' ? VK_TAB : VK_RETURN;
        inputs.push_back(key_input(vk, Press::press));
        inputs.push_back(key_input(vk, Press::release));
        continue;
      }
      units.clear();
      append_units(units, c);
      // Both halves of a surrogate pair are pressed before either is released, which keeps them
      // adjacent.
      for (wchar_t unit : units) inputs.push_back(unicode_input(unit, Press::press));
      for (wchar_t unit : units) inputs.push_back(unicode_input(unit, Press::release));
    }
    // The whole text goes out in one SendInput call, so other keyboard or mouse input cannot land
    // in the middle of it.
    return send(std::move(inputs));
  }

 private:
  // SendInput inserts all or, when something blocks it (a desktop of higher
  // integrity in front, the secure desktop), none.
  static Status send(std::vector<INPUT> inputs) {
    // Empty text is a success and makes no system call.
    if (inputs.empty()) return {};
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) return std::unexpected(last_error_text("SendInput"));
    return {};
  }
};

class Win32Input final : public InputFacility {
 public:
  std::expected<std::unique_ptr<InputDevice>, std::string> open_device() override {
    return std::make_unique<InputDevice>(std::make_unique<Win32Sink>());
  }

  std::optional<PhysicalPoint> cursor_position() override {
    POINT at{};
    if (!GetCursorPos(&at)) return std::nullopt;
    return PhysicalPoint{at.x, at.y};
  }

  // The physical left button, whatever the button swap.
  bool left_button_down() override { return (static_cast<unsigned short>(GetAsyncKeyState(VK_LBUTTON)) & 0x8000) != 0; }
};

}  // namespace

std::pair<std::int32_t, std::int32_t> absolute_coordinates(PhysicalPoint point, const VirtualDesktop& desktop) {
  // Windows maps an absolute coordinate back to the pixel floor(c * size /
  // 65536); the smallest coordinate of each pixel survives that exactly.
  const auto axis = [](std::int64_t value, std::int64_t origin, std::int64_t size) {
    // Keeps the division below defined if the system reports a size of zero.
    size = std::max<std::int64_t>(size, 1);
    // Points outside the desktop are pulled to its nearest edge pixel. With an origin of -1920, x
    // = -1820 is pixel 100.
    const std::int64_t pixel = std::clamp<std::int64_t>(value - origin, 0, size - 1);
    // Division rounded up. For pixel 100 of 1920 it gives 3414, and 3414 * 1920 / 65536 is just
    // above 100, while 3413 would fall back to pixel 99. The 64-bit type matters, as pixel * 65536
    // leaves 32 bits from pixel 32768 on.
    return static_cast<std::int32_t>((pixel * 65536 + size - 1) / size);
  };
  return {axis(point.x, desktop.left, desktop.width), axis(point.y, desktop.top, desktop.height)};
}

std::int32_t wheel_delta(std::int32_t notches) {
  // The largest count whose product with WHEEL_DELTA (120) still fits in 32 bits: 17895697.
  // Clamping to it on both sides also makes the negation below safe for the smallest integer.
  constexpr std::int32_t limit = 0x7fffffff / WHEEL_DELTA;
  // Windows counts a turn away from the user as positive and this interface the other way round: 3
  // notches become -360.
  return -std::clamp(notches, -limit, limit) * WHEEL_DELTA;
}

std::optional<std::uint8_t> virtual_key_for(const Key& key) {
  if (!key.named) {
    const auto c = key.character;
    // Letter and digit key codes equal their upper-case ASCII values, so these skip the layout
    // lookup. 'a' and 'A' both give 0x41; the case is not part of the result.
    if (c >= U'a' && c <= U'z') return static_cast<std::uint8_t>('A' + (c - U'a'));
    if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) return static_cast<std::uint8_t>(c);
    if (c == U' ') return VK_SPACE;
    // VkKeyScanW takes a single UTF-16 unit, so characters above that range have no key here and
    // key() sends them as Unicode.
    if (c > 0xffff) return std::nullopt;
    const SHORT scan = VkKeyScanW(static_cast<wchar_t>(c));
    // A low byte of 0xff means that no key on this layout produces the character.
    if (scan == -1 || (scan & 0xff) == 0xff) return std::nullopt;
    // A character that needs AltGr or Ctrl on this layout is not one key.
    if ((scan >> 8) & 0x6) return std::nullopt;
    // The low byte is the key and the high byte the modifiers. Shift passes the test above and is
    // dropped here.
    return static_cast<std::uint8_t>(scan & 0xff);
  }
  switch (*key.named) {
    case NamedKey::alt:
      return VK_LMENU;
    case NamedKey::backspace:
      return VK_BACK;
    case NamedKey::control:
      return VK_LCONTROL;
    case NamedKey::delete_key:
      return VK_DELETE;
    case NamedKey::down_arrow:
      return VK_DOWN;
    case NamedKey::end:
      return VK_END;
    case NamedKey::escape:
      return VK_ESCAPE;
    case NamedKey::home:
      return VK_HOME;
    case NamedKey::left_arrow:
      return VK_LEFT;
    case NamedKey::meta:
      return VK_LWIN;
    case NamedKey::page_down:
      return VK_NEXT;
    case NamedKey::page_up:
      return VK_PRIOR;
    case NamedKey::return_key:
      return VK_RETURN;
    case NamedKey::right_arrow:
      return VK_RIGHT;
    case NamedKey::shift:
      return VK_LSHIFT;
    case NamedKey::space:
      return VK_SPACE;
    case NamedKey::tab:
      return VK_TAB;
    case NamedKey::up_arrow:
      return VK_UP;
    default:
      // Every name without a case above is taken as a function key, so f1 and its successors must
      // be consecutive in NamedKey, as they are in the virtual keys: f5 is VK_F1 + 4. A new name
      // of another kind needs its own case.
      return static_cast<std::uint8_t>(VK_F1 + (static_cast<int>(*key.named) - static_cast<int>(NamedKey::f1)));
  }
}

// Capture, input and clock are created here, while the foreground and accessibility parts come
// from the caller, who thereby chooses their implementation.
DesktopChoice open_win32_desktop(std::shared_ptr<ForegroundFacility> foreground,
                                 std::shared_ptr<AccessibilityFacility> accessibility) {
  auto backend = std::make_shared<DesktopBackend>();
  backend->capture = std::make_shared<Win32Capture>();
  backend->input = std::make_shared<Win32Input>();
  backend->clock = std::make_shared<SystemClock>();
  backend->foreground = std::move(foreground);
  backend->accessibility = std::move(accessibility);
  return backend;
}

}  // namespace velko
