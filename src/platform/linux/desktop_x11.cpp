// The X11 backend: monitors from XRandR, capture with XShm (XGetImage when
// shared memory is unavailable), injection with XTest, pointer state from
// XQueryPointer; the program in front from EWMH and the accessibility tree
// from AT-SPI.

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "platform/linux/accessibility_atspi.hpp"
#include "platform/linux/desktop_x11.hpp"
#include "platform/linux/foreground_x11.hpp"
#include "platform/linux/single_instance_unix.hpp"
#include "platform/linux/x11_errors.hpp"

// Xlib after our own headers: it defines macros (Status, Bool) and a type
// Window that would clash with them.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#undef Status

#include "platform/linux/typing_keys_x11.hpp"
#include "platform/linux/x11_display.hpp"

namespace velko {
namespace {

std::expected<DisplayHandle, std::string> open_display(const std::string& name) {
  DisplayHandle display(XOpenDisplay(name.c_str()));
  if (!display) return std::unexpected(fmt::format("cannot open the X display \"{}\"", name));
  return display;
}

// Copies monitor contents from the root window over a connection of its own. mutex_ guards that
// connection and the shared segment, so captures and monitor queries from several threads take
// turns.
class X11Capture final : public CaptureFacility {
 public:
  explicit X11Capture(DisplayHandle display) : display_(std::move(display)) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // This only tells that the server knows the extension. Whether it can really reach a segment
    // of this process shows at the first capture, which may clear the flag.
    shm_ = XShmQueryVersion(display_.get(), &major, &minor, &pixmaps) == True;
  }
  // Runs before the members are destroyed, so the display is still open for the detach.
  ~X11Capture() override { release_segment(); }
  X11Capture(const X11Capture&) = delete;
  X11Capture& operator=(const X11Capture&) = delete;

  std::expected<std::vector<CaptureMonitor>, std::string> monitors() override {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    const ::Window root = DefaultRootWindow(d);
    const std::optional<float> scale = read_scale();
    std::vector<CaptureMonitor> out;
    int event_base = 0, error_base = 0, count = 0;
    if (XRRQueryExtension(d, &event_base, &error_base)) {
      // True asks for active monitors only. The position in this list becomes the monitor's id, so
      // an id holds only as long as the layout does.
      if (XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &count)) {
        for (int i = 0; i < count; ++i) {
          out.push_back({static_cast<std::uint32_t>(i),
                         {info[i].x, info[i].y},
                         {static_cast<std::uint32_t>(info[i].width), static_cast<std::uint32_t>(info[i].height)},
                         scale});
        }
        XRRFreeMonitors(info);
      }
    }
    if (out.empty()) {  // no XRandR monitors: the whole screen is one
      out.push_back({0,
                     {0, 0},
                     {static_cast<std::uint32_t>(DisplayWidth(d, DefaultScreen(d))),
                      static_cast<std::uint32_t>(DisplayHeight(d, DefaultScreen(d)))},
                     scale});
    }
    return out;
  }

  // Takes no lock itself: monitors() locks the mutex, which is not recursive.
  std::expected<CaptureMonitor, std::string> monitor_at(PhysicalPoint point) override {
    auto all = monitors();
    if (!all) return std::unexpected(all.error());
    for (const auto& m : *all) {
      // The far edges are excluded, so neighbours do not share a column: a monitor at x 1920, 1920
      // wide, holds 1920 to 3839. The sum is made in 64 bits so that it cannot overflow. Where
      // monitors overlap, the first listed wins.
      if (m.origin.x <= point.x && point.x < static_cast<std::int64_t>(m.origin.x) + m.size.width &&
          m.origin.y <= point.y && point.y < static_cast<std::int64_t>(m.origin.y) + m.size.height) {
        return m;
      }
    }
    return std::unexpected(fmt::format("no monitor holds the point ({}, {})", point.x, point.y));
  }

  std::expected<Image, std::string> capture(const CaptureMonitor& monitor) override {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    if (monitor.size.width == 0 || monitor.size.height == 0)
      return std::unexpected(std::string("the monitor is empty"));
    // capture_shm() gives null on any failure, and this same call then goes on with XGetImage, so
    // the caller does not notice the switch.
    XImage* image = shm_ ? capture_shm(monitor) : nullptr;
    const bool shared = image != nullptr;
    if (image == nullptr) {
      begin_x_error_check();
      image = XGetImage(d, DefaultRootWindow(d), monitor.origin.x, monitor.origin.y, monitor.size.width,
                        monitor.size.height, AllPlanes, ZPixmap);
      XSync(d, False);
      if (image == nullptr) return std::unexpected(fmt::format("XGetImage failed (X error {})", x_error_code()));
    }
    Image out = to_rgba(image);
    if (shared) image->data = nullptr;  // the segment stays for the next capture
    XDestroyImage(image);
    return out;
  }

 private:
  // Xft.dpi / 96 when the desktop publishes one.
  std::optional<float> read_scale() {
    // Xlib reads this string when the connection is opened, so a scale changed later is not seen
    // by this object.
    const char* resources = XResourceManagerString(display_.get());
    if (resources == nullptr) return std::nullopt;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (database == nullptr) return std::nullopt;
    std::optional<float> scale;
    char* type = nullptr;
    XrmValue value;
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
      // 144 dpi gives 1.5. Text that is not a number parses as 0 and leaves the scale unknown.
      const float dpi = std::strtof(value.addr, nullptr);
      if (dpi > 0) scale = dpi / 96.0f;
    }
    // value points into the database, which is why it is destroyed only after the number has been
    // read.
    XrmDestroyDatabase(database);
    return scale;
  }

  // The shared segment stays attached between captures, sized for the
  // largest monitor copied so far: a fresh one per capture cost a page fault
  // for every page on both sides and an unmap afterwards, several times the
  // copy itself. Its pages are faulted in once, when it is made.
  XImage* capture_shm(const CaptureMonitor& monitor) {
    Display* d = display_.get();
    const int screen = DefaultScreen(d);
    // Created without pixel memory, because the row length, padding included, is known only once
    // Xlib has laid the image out. The image also keeps a pointer to shm_info_, so a segment made
    // below is the one the server writes to.
    XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                                    ZPixmap, nullptr, &shm_info_, monitor.size.width, monitor.size.height);
    if (image == nullptr) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * monitor.size.height;
    // A 1920x1080 monitor at 32 bits a pixel needs 7680 * 1080 = 8294400 bytes. A segment at least
    // that large is used again; a larger need replaces it.
    if (bytes > shm_bytes_ && !make_segment(bytes)) {
      XDestroyImage(image);
      shm_ = false;  // fall back to XGetImage from now on
      return nullptr;
    }
    image->data = shm_info_.shmaddr;
    begin_x_error_check();
    const bool got = XShmGetImage(d, DefaultRootWindow(d), image, monitor.origin.x, monitor.origin.y, AllPlanes) != 0;
    // X errors arrive later than the request that caused them; the sync brings them in before the
    // code is read.
    XSync(d, False);
    if (!got || x_error_code() != 0) {
      image->data = nullptr;
      XDestroyImage(image);
      // One refused copy ends the use of shared memory for the life of this object, so later
      // captures do not repeat the failure.
      release_segment();
      shm_ = false;
      return nullptr;
    }
    return image;
  }

  // Replaces the segment with one of the given size, mapped both here and in the server. On
  // failure nothing stays attached and shm_bytes_ is 0, so release_segment() has nothing to do.
  bool make_segment(std::size_t bytes) {
    release_segment();
    Display* d = display_.get();
    shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) return false;
    void* address = shmat(shm_info_.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      // No process is attached yet, so this removes the segment right away; otherwise it would
      // outlive the program.
      shmctl(shm_info_.shmid, IPC_RMID, nullptr);
      return false;
    }
    shm_info_.shmaddr = static_cast<char*>(address);
    shm_info_.readOnly = False;
    // Kernels before 5.14 refuse the advice; the pages then fault in on use.
    (void)madvise(address, bytes, MADV_POPULATE_WRITE);
    begin_x_error_check();
    const bool attached = XShmAttach(d, &shm_info_) != 0;
    // A server that cannot reach the segment, such as one on another machine, refuses with an
    // error that only shows after a round trip. It also settles the server's attachment before the
    // segment is marked for removal.
    XSync(d, False);
    const bool ok = attached && x_error_code() == 0;
    // Marked for removal at once: it goes away with the last detach, even
    // when this process does not end cleanly.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    if (!ok) {
      // attached says only that the request was sent, so the detach is sent to match it.
      if (attached) XShmDetach(d, &shm_info_);
      XSync(d, False);
      shmdt(shm_info_.shmaddr);
      shm_info_ = {};
      return false;
    }
    // Set last: a size other than 0 is the sign that a segment is attached and usable.
    shm_bytes_ = bytes;
    return true;
  }

  void release_segment() {
    if (shm_bytes_ == 0) return;
    XShmDetach(display_.get(), &shm_info_);
    // Makes the server let go before the memory is unmapped here.
    XSync(display_.get(), False);
    shmdt(shm_info_.shmaddr);
    shm_info_ = {};
    shm_bytes_ = 0;
  }

  // Little-endian 0xXXRRGGBB pixels to bytes R G B 255, four 32-bit lanes
  // at a time.
  static void bgrx_to_rgba(const std::uint8_t* row, std::uint8_t* out, std::uint32_t width) {
    typedef std::uint32_t Lanes __attribute__((vector_size(16)));
    std::uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
      Lanes p;
      // memcpy because rows need not start at an address that is a multiple of 16.
      std::memcpy(&p, row + x * 4, sizeof p);
      // Red and blue change places and alpha is set: 0x00112233 becomes 0xff332211, which lies in
      // memory as 11 22 33 ff.
      const Lanes rgba = ((p >> 16) & 0xff) | (p & 0xff00) | ((p & 0xff) << 16) | 0xff000000u;
      std::memcpy(out + x * 4, &rgba, sizeof rgba);
    }
    // The last one to three pixels of a width that is not a multiple of 4: at 1366, 1364 go
    // through the lanes and 2 through here.
    for (; x < width; ++x) {
      out[x * 4] = row[x * 4 + 2];
      out[x * 4 + 1] = row[x * 4 + 1];
      out[x * 4 + 2] = row[x * 4];
      out[x * 4 + 3] = 255;
    }
  }

  // Turns an X image of whatever pixel layout into tightly packed RGBA with full opacity. It reads
  // the image only and leaves freeing it to capture().
  static Image to_rgba(XImage* image) {
    const auto width = static_cast<std::uint32_t>(image->width);
    const auto height = static_cast<std::uint32_t>(image->height);
    Image out{width, height, ColorType::rgba8, {}};
    // A fresh frame of a large monitor is thousands of pages; asked for huge
    // pages before it is first written, it faults in a few times instead.
    const std::size_t bytes = std::size_t{width} * height * 4;
    // reserve() gets the memory without writing to it. The advice has to come before resize(),
    // whose zero fill is the first touch of the pages.
    out.pixels.reserve(bytes);
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    // The start is rounded up and the end down to 2 MiB, so that only whole huge pages inside the
    // buffer are named. A buffer from 3 to 11 MiB gives 4 to 10 MiB; a small one may give nothing
    // and is skipped.
    const auto start = (reinterpret_cast<std::uintptr_t>(out.pixels.data()) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(out.pixels.data()) + bytes) & ~(huge - 1);
    if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    out.pixels.resize(bytes);
    // The quick path holds only for this exact layout on a little-endian machine. Anything else,
    // such as a 16-bit screen, is read pixel by pixel through the colour masks.
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff && image->byte_order == LSBFirst &&
                      std::endian::native == std::endian::little;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* o = out.pixels.data() + std::size_t{y} * width * 4;
      // Source rows are stepped by bytes_per_line, as they may be padded; output rows have no
      // padding.
      const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) +
                        std::size_t{y} * static_cast<std::size_t>(image->bytes_per_line);
      if (fast) {
        bgrx_to_rgba(row, o, width);
        continue;
      }
      for (std::uint32_t x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        const auto channel = [&](unsigned long mask) -> std::uint8_t {
          if (mask == 0) return 0;
          const int shift = __builtin_ctzl(mask);
          const unsigned long max = mask >> shift;
          // Stretches a channel of any width to 0..255 with rounding. For the 5-bit mask 0xf800
          // the shift is 11 and max is 31, so a value of 16 gives (4080 + 15) / 31 = 132.
          return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
        };
        o[x * 4] = channel(image->red_mask);
        o[x * 4 + 1] = channel(image->green_mask);
        o[x * 4 + 2] = channel(image->blue_mask);
        o[x * 4 + 3] = 255;
      }
    }
    return out;
  }

  std::mutex mutex_;
  DisplayHandle display_;
  bool shm_ = false;
  XShmSegmentInfo shm_info_{};
  std::size_t shm_bytes_ = 0;  // 0 while no segment is attached
};

// The X key symbol for a key, either a character or a named key.
KeySym keysym_for(const Key& key) {
  if (!key.named) {
    const auto c = static_cast<std::uint32_t>(key.character);
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;  // Latin-1 keysyms are the code points
    // Other characters use X's Unicode range: the euro sign, U+20AC, becomes 0x010020ac.
    return 0x01000000 | c;
  }
  switch (*key.named) {
    case NamedKey::alt:
      return XK_Alt_L;
    case NamedKey::backspace:
      return XK_BackSpace;
    case NamedKey::control:
      return XK_Control_L;
    case NamedKey::delete_key:
      return XK_Delete;
    case NamedKey::down_arrow:
      return XK_Down;
    case NamedKey::end:
      return XK_End;
    case NamedKey::escape:
      return XK_Escape;
    case NamedKey::home:
      return XK_Home;
    case NamedKey::left_arrow:
      return XK_Left;
    case NamedKey::meta:
      return XK_Super_L;
    case NamedKey::page_down:
      return XK_Page_Down;
    case NamedKey::page_up:
      return XK_Page_Up;
    case NamedKey::return_key:
      return XK_Return;
    case NamedKey::right_arrow:
      return XK_Right;
    case NamedKey::shift:
      return XK_Shift_L;
    case NamedKey::space:
      return XK_space;
    case NamedKey::tab:
      return XK_Tab;
    case NamedKey::up_arrow:
      return XK_Up;
    default:
      // Counts on f1 and the function keys after it having consecutive values, as X's own symbols
      // do. A new named key that is not a function key needs a case above, or it would land here.
      return XK_F1 + (static_cast<KeySym>(*key.named) - static_cast<KeySym>(NamedKey::f1));
  }
}

// Sends made-up pointer and key events over its own connection. It has no lock, so one caller at a
// time has to use it. Each call ends in a sync, so the server has taken the events in before the
// call returns.
class X11Sink final : public InputSink {
 public:
  X11Sink(DisplayHandle display, std::filesystem::path record)
      : display_(std::move(display)), keys_(display_.get(), std::move(record)) {}

  velko::Status move_to(PhysicalPoint point) override {
    // The X root has no negative coordinates: such a point goes to the edge.
    XTestFakeMotionEvent(display_.get(), -1, std::max(point.x, 0), std::max(point.y, 0), CurrentTime);
    return sync();
  }
  velko::Status button(MouseButton button, Press press) override {
    // X numbers the left button 1 and the right one 3; whatever is not left goes out as 3.
    XTestFakeButtonEvent(display_.get(), button == MouseButton::left ? 1 : 3, press == Press::press, CurrentTime);
    return sync();
  }
  velko::Status wheel(std::int32_t notches) override {
    // X11 has no wheel delta: each notch is a click of button 5 (down) or 4
    // (up). A turn of 0 sends nothing. Long turns are capped so a wild
    // amount cannot hold the event loop for hours.
    const unsigned button = notches > 0 ? 5 : 4;
    // Widened to 64 bits before abs(), since the lowest 32-bit value has no positive counterpart.
    // -3 gives three clicks of button 4, and 5000 gives 1000 clicks of button 5.
    const std::int64_t count = std::min<std::int64_t>(std::abs(static_cast<std::int64_t>(notches)), 1000);
    for (std::int64_t i = 0; i < count; ++i) {
      XTestFakeButtonEvent(display_.get(), button, True, CurrentTime);
      XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
    }
    return sync();
  }
  // A key of a combination: its own code, whatever level gives it, so the
  // modifiers held with it are the combination's own.
  velko::Status key(const Key& key, Press press) override {
    const KeySym sym = keysym_for(key);
    // prepare() comes before stroke(), as in type_text(). A symbol that cannot be made ready ends
    // the call before an event is sent.
    if (auto ready = keys_.prepare({&sym, 1}); !ready) return std::unexpected(ready.error());
    auto stroke = keys_.stroke(sym);
    if (!stroke) return std::unexpected(stroke.error());
    XTestFakeKeyEvent(display_.get(), stroke->code, press == Press::press, CurrentTime);
    XFlush(display_.get());
    keys_.pressed(stroke->code);
    return sync();
  }
  velko::Status type_text(std::string_view text) override {
    // Checked before the first event, so a refused text leaves nothing half typed.
    if (text.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("the text holds a NUL character"));
    }
    std::vector<KeyCode> held;  // the level modifiers pressed for the last character
    // Changes only the difference between the modifiers held and those wanted. On a layout where
    // capitals need Shift, "ABc" presses Shift once before A, keeps it through B and lets it go
    // before c.
    const auto hold = [&](const std::vector<KeyCode>& wanted) {
      for (KeyCode m : held) {
        if (std::find(wanted.begin(), wanted.end(), m) == wanted.end())
          XTestFakeKeyEvent(display_.get(), m, False, CurrentTime);
      }
      for (KeyCode m : wanted) {
        if (std::find(held.begin(), held.end(), m) == held.end())
          XTestFakeKeyEvent(display_.get(), m, True, CurrentTime);
      }
      held = wanted;
    };
    std::vector<KeySym> syms;
    for (std::size_t i = 0; i < text.size();) {
      // next_scalar() moves i forward itself, which is why the loop header has no step.
      const char32_t c = next_scalar(text, i);
      syms.push_back(c == U'\t' ? XK_Tab : c == U'\n' ? XK_Return : keysym_for(Key::of(c)));
    }
    velko::Status result;
    // prepare() answers how many symbols from the front can be typed now; those are typed before
    // it is asked about the rest. The length must be at least 1, or the loop would stay in place.
    // A failure ends the loop through result.
    for (std::size_t done = 0; done < syms.size() && result;) {
      const auto stretch = std::span<const KeySym>(syms).subspan(done);
      auto length = keys_.prepare(stretch);
      if (!length) {
        result = std::unexpected(length.error());
        break;
      }
      for (const KeySym sym : stretch.first(*length)) {
        auto stroke = keys_.stroke(sym);
        if (!stroke) {
          result = std::unexpected(stroke.error());
          break;
        }
        hold(stroke->modifiers);
        XTestFakeKeyEvent(display_.get(), stroke->code, True, CurrentTime);
        XTestFakeKeyEvent(display_.get(), stroke->code, False, CurrentTime);
        XFlush(display_.get());
        keys_.pressed(stroke->code);
      }
      done += *length;
    }
    // Reached after a failure as well, so that no modifier stays pressed for the user. The sync
    // then makes sure that the server has handled every key before give_back() returns the codes
    // they used.
    hold({});
    sync();
    keys_.give_back();
    return result;
  }

 private:
  velko::Status sync() {
    XSync(display_.get(), False);
    return {};
  }

  // Decodes one UTF-8 character at i and moves i past it. The text is taken to be valid UTF-8; a
  // sequence cut off by the end of the text is read as a single byte.
  static char32_t next_scalar(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[k])); };
    const std::uint32_t b0 = byte(i);
    std::size_t length = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
    if (i + length > text.size()) length = 1;
    // The mask strips the length bits of the first byte. For E2 82 AC the length is 3 and the mask
    // 0x0f, leaving 2; adding six bits from each of the other two gives 0x20ac.
    std::uint32_t c = length == 1 ? b0 : b0 & (0x7fu >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3f);
    i += length;
    return static_cast<char32_t>(c);
  }

  DisplayHandle display_;
  TypingKeys keys_;  // after the display: it gives its codes back through it
};

// Answers pointer queries on one connection behind a mutex, and opens a separate connection for
// each input device, so typing a long text does not hold up the queries.
class X11Input final : public InputFacility {
 public:
  X11Input(std::string name, DisplayHandle display, std::filesystem::path record)
      : name_(std::move(name)), display_(std::move(display)), record_(std::move(record)) {}

  std::expected<std::unique_ptr<InputDevice>, std::string> open_device() override {
    auto display = open_display(name_);
    if (!display) return std::unexpected(display.error());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Asked on the new connection, which closes by itself if the extension is missing.
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
      return std::unexpected(std::string("the X server has no XTEST extension"));
    }
    return std::make_unique<InputDevice>(std::make_unique<X11Sink>(std::move(*display), record_));
  }

  std::optional<PhysicalPoint> cursor_position() override {
    auto state = query();
    if (!state) return std::nullopt;
    return state->first;
  }

  bool left_button_down() override {
    auto state = query();
    return state && (state->second & Button1Mask) != 0;
  }

 private:
  // Position and button mask come from one request, so they belong to the same moment. None when
  // the pointer is on another screen of the display; left_button_down() then answers false.
  std::optional<std::pair<PhysicalPoint, unsigned>> query() {
    std::lock_guard lock(mutex_);
    ::Window root = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child, &root_x, &root_y, &win_x,
                       &win_y, &mask)) {
      return std::nullopt;
    }
    return std::pair{PhysicalPoint{root_x, root_y}, mask};
  }

  std::string name_;
  std::mutex mutex_;
  DisplayHandle display_;
  std::filesystem::path record_;  // of the keycodes borrowed for typing
};

}  // namespace

// Builds the whole backend or gives the first error. Capture, pointer queries and the inspector
// each open the display separately, so a slow capture does not block the others.
DesktopChoice open_x11_desktop(const std::string& display_name) {
  auto capture_display = open_display(display_name);
  if (!capture_display) return std::unexpected(capture_display.error());
  auto pointer_display = open_display(display_name);
  if (!pointer_display) return std::unexpected(pointer_display.error());
  auto inspector = X11Inspector::open(display_name);
  if (!inspector) return std::unexpected(inspector.error());
  // A copy of the program that died while typing left keycodes borrowed.
  // Only the first opening in this process looks: later ones may find the
  // record of codes this process is typing with.
  std::filesystem::path record;
  // Without a private folder the record path stays empty and no earlier codes are looked for.
  if (auto runtime = private_runtime_folder()) {
    record = typing_keys_record(*runtime, display_name);
    static std::once_flag given_back;
    // Has to run before pointer_display is moved into the input object below.
    std::call_once(given_back, [&] { give_back_recorded_keys(pointer_display->get(), record); });
  }
  auto backend = std::make_shared<DesktopBackend>();
  backend->capture = std::make_shared<X11Capture>(std::move(*capture_display));
  backend->input = std::make_shared<X11Input>(display_name, std::move(*pointer_display), std::move(record));
  backend->clock = std::make_shared<SystemClock>();
  // The same inspector serves the foreground query and the accessibility tree, which share its
  // ownership.
  backend->foreground = *inspector;
  backend->accessibility = make_atspi_accessibility(*inspector);
  return backend;
}

DesktopChoice make_desktop_backend() {
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY is treated like a missing one, with a message that names the cause.
  if (display == nullptr || *display == '\0') return std::unexpected(std::string("no X display: DISPLAY is not set"));
  return open_x11_desktop(display);
}

}  // namespace velko
