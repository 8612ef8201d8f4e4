/*
 * Answers queries about windows on one X connection: which is active or focused, its process and
 * title, and which client lies under a point. X11Inspector::open connects and looks up the atoms
 * and the shape extension once, keeping them in State. The window queries then lock State's mutex
 * and read properties through read_property, which copies what Xlib returns and frees it. State's
 * own helpers take no lock, so their caller must hold it. The mutex is not recursive: a method
 * holding it must not call another that locks.
 */
#include "platform/linux/foreground_x11.hpp"

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/linux/x11_errors.hpp"
#include "platform/program_names.hpp"

// Xlib after our own headers: it defines macros (Status, Bool) and a type
// Window that would clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Status

namespace velko {
namespace {

// Titles longer than this are cut here; the inspector keeps 200 characters.
constexpr long kTitleLongs = 16384;  // 64 KiB

// At most one of the two vectors is filled, the one `format` names; both stay empty for format 16
// and for a read of length 0.
struct PropertyValue {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> items;  // format 32, as Xlib hands them out
};

// Reads up to `longs` 32-bit units from the start of the property. None when the request fails or
// the property does not exist, which Xlib reports as success with type None; an empty property
// still gives a value.
std::optional<PropertyValue> read_property(Display* d, ::Window window, Atom property, long longs) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(d, window, property, 0, longs, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (status != Success || type == None) {
    if (data != nullptr) XFree(data);
    return std::nullopt;
  }
  PropertyValue value;
  value.type = type;
  value.format = format;
  if (data != nullptr) {
    if (format == 8) value.bytes.assign(data, data + count);
    // Xlib hands out format 32 as an array of long, 8 bytes an item on 64-bit Linux, so the data
    // must not be read as 32-bit numbers.
    if (format == 32) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      value.items.assign(items, items + count);
    }
    XFree(data);
  }
  return value;
}

// The first 32-bit number of a property of any type.
std::optional<unsigned long> read_number(Display* d, ::Window window, Atom property) {
  auto value = read_property(d, window, property, 1);
  if (!value || value->format != 32 || value->items.empty()) return std::nullopt;
  return value->items.front();
}

// Latin-1 values equal the first 256 code points, so each byte is one character: 0xE9 becomes
// U+00E9, two bytes in UTF-8.
std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

}  // namespace

struct X11Inspector::State {
  std::mutex mutex;
  Display* display = nullptr;
  Atom net_active_window = None;
  Atom net_wm_pid = None;
  Atom net_wm_name = None;
  Atom wm_state = None;
  bool shape = false;

  ~State() {
    if (display != nullptr) XCloseDisplay(display);
  }

  ::Window root() const { return DefaultRootWindow(display); }

  // Length 0 transfers none of the content, yet the reply still tells the type, which is enough to
  // test for existence.
  bool has_wm_state(::Window window) { return read_property(display, window, wm_state, 0).has_value(); }

  // Direct children, bottom of the stack first. Empty for a window without children and for a
  // failed query alike, so a window that vanishes during a walk is passed over.
  std::vector<::Window> children(::Window window) {
    ::Window root_return = 0, parent = 0;
    ::Window* list = nullptr;
    unsigned int count = 0;
    std::vector<::Window> out;
    if (XQueryTree(display, window, &root_return, &parent, &list, &count) == 0) return out;
    if (list != nullptr) {
      out.assign(list, list + count);
      XFree(list);
    }
    return out;
  }

  // The window itself when it has WM_STATE or nothing below has it; else
  // the first descendant, breadth first, that has it.
  ::Window client_of(::Window frame) {
    if (has_wm_state(frame)) return frame;
    std::deque<::Window> queue{frame};
    while (!queue.empty()) {
      const ::Window window = queue.front();
      queue.pop_front();
      for (::Window child : children(window)) {
        // Tested before it is queued: with A and B in the frame and C inside A, B is tested before
        // C.
        if (has_wm_state(child)) return child;
        queue.push_back(child);
      }
    }
    return frame;
  }

  // Whether the window's input region holds the point, given relative to
  // the window's origin inside its border.
  bool input_holds(::Window window, int x, int y) {
    // Without the shape extension the whole rectangle takes input, and the caller has already
    // tested that.
    if (!shape) return true;
    int count = 0, ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
    bool inside = false;
    // Zero rectangles mean an empty input region, so the answer stays false. Edges are half open:
    // x 0 with width 100 holds 99 but not 100.
    for (int i = 0; i < count && !inside; ++i) {
      const XRectangle& r = rectangles[i];
      inside = r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
    }
    if (rectangles != nullptr) XFree(rectangles);
    return inside;
  }
};

X11Inspector::X11Inspector(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is incomplete in the header, where unique_ptr could not destroy it.
X11Inspector::~X11Inspector() = default;

std::expected<std::shared_ptr<X11Inspector>, std::string> X11Inspector::open(const std::string& display_name) {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(display_name.c_str());
  if (state->display == nullptr) return std::unexpected(fmt::format("cannot open the X display \"{}\"", display_name));
  Display* d = state->display;
  state->net_active_window = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  state->net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  state->net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  state->wm_state = XInternAtom(d, "WM_STATE", False);
  int event_base = 0, error_base = 0;
  state->shape = XShapeQueryExtension(d, &event_base, &error_base) == True;
  return std::shared_ptr<X11Inspector>(new X11Inspector(std::move(state)));
}

std::optional<WindowId> X11Inspector::foreground_window() {
  std::lock_guard lock(state_->mutex);
  begin_x_error_check();
  auto window = read_number(state_->display, state_->root(), state_->net_active_window);
  // The root property holds 0 when no window is active.
  if (!window || *window == 0) return std::nullopt;
  return static_cast<WindowId>(*window);
}

std::optional<WindowId> X11Inspector::keyboard_focus_window() {
  std::lock_guard lock(state_->mutex);
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(state_->display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return std::nullopt;
  return static_cast<WindowId>(focus);
}

std::optional<std::uint32_t> X11Inspector::window_pid(WindowId window) {
  std::lock_guard lock(state_->mutex);
  begin_x_error_check();
  auto pid = read_number(state_->display, static_cast<::Window>(window), state_->net_wm_pid);
  // A 64-bit long can hold more than a process id: unchecked, 0x100000001 would be cast to 1.
  if (!pid || *pid == 0 || *pid > 0xffffffffUL) return std::nullopt;
  return static_cast<std::uint32_t>(*pid);
}

std::string X11Inspector::window_title(WindowId window) {
  std::lock_guard lock(state_->mutex);
  begin_x_error_check();
  Display* d = state_->display;
  const auto w = static_cast<::Window>(window);
  // An empty _NET_WM_NAME still counts as the title; WM_NAME is asked only when this one is absent
  // or not format 8.
  if (auto name = read_property(d, w, state_->net_wm_name, kTitleLongs); name && name->format == 8) {
    return lossy_utf8(std::string_view(reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size()));
  }
  auto name = read_property(d, w, XA_WM_NAME, kTitleLongs);
  if (!name || name->format != 8) return {};
  // ICCCM: a STRING is Latin-1.
  if (name->type == XA_STRING) return latin1_to_utf8(name->bytes);
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size()));
}

std::optional<std::string> X11Inspector::image_path(std::uint32_t pid) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), error);
  if (error) return std::nullopt;
  std::string path = lossy_utf8(target.native());
  // The kernel marks an executable replaced since the start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

std::optional<ProductVersion> X11Inspector::product_version(const std::string&) { return std::nullopt; }

std::uint32_t X11Inspector::own_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool X11Inspector::is_program(std::string_view exe, std::span<const std::string_view> windows_names) {
  return linux_program_matches(exe, windows_names);
}

std::optional<WindowId> X11Inspector::client_window_at(PhysicalPoint point) {
  std::lock_guard lock(state_->mutex);
  begin_x_error_check();
  State& s = *state_;
  const std::vector<::Window> stack = s.children(s.root());  // bottom first
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(s.display, *it, &attributes) == 0) continue;  // gone meanwhile
    if (attributes.map_state != IsViewable) continue;
    // X gives the position of the border's outer corner but the size without the border, hence
    // twice the border below. A window at x 100 with width 200 and border 2 covers 100 to 303, and
    // point 110 becomes 8 for the input region.
    const std::int64_t border = attributes.border_width;
    const std::int64_t left = attributes.x, top = attributes.y;
    const std::int64_t right = left + attributes.width + 2 * border;
    const std::int64_t bottom = top + attributes.height + 2 * border;
    if (point.x < left || point.x >= right || point.y < top || point.y >= bottom) continue;
    if (!s.input_holds(*it, static_cast<int>(point.x - left - border), static_cast<int>(point.y - top - border)))
      continue;
    return static_cast<WindowId>(s.client_of(*it));
  }
  return std::nullopt;
}

}  // namespace velko
