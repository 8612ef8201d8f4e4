/*
 * Answers foreground-window and accessibility queries from lists that the setters replace. One
 * mutex guards that state, and the window, process and foreground queries scan it under the lock.
 * begin_probe hands out a Probe holding a shared pointer to the current element tree; the Probe
 * and the Elements it makes then read that tree without the mutex. Probes and elements also share
 * one atomic counter with the facility, so a call at any level adds to the same total.
 */
#include "platform/sim/inspection_sim.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace velko {
namespace {

// GetWindowTextW with a buffer of 256 units copies at most 255 and a NUL.
constexpr std::size_t kTitleUnits = 255;
// QueryFullProcessImageNameW with a buffer of 520 units fails for a longer path.
constexpr std::size_t kPathUnits = 519;

// Without a NUL, find gives npos and substr keeps the whole text; "ab\0cd" becomes "ab".
std::u16string_view up_to_nul(std::u16string_view units) { return units.substr(0, units.find(u'\0')); }

// Right and bottom edges lie outside: with left 0 and right 100, x = 99 is held and x = 100 is
// not. Two rectangles sharing an edge therefore never both hold a point, and one of zero width
// holds none.
bool holds(const ElementRect& rect, PhysicalPoint point) {
  return rect.left <= point.x && point.x < rect.right && rect.top <= point.y && point.y < rect.bottom;
}

}  // namespace

// A node of the tree the probe started with; later changes of the scenario
// do not reach it, as a released element would not see them either.
class SimulatedInspection::Element final : public AccessibleElement {
 public:
  // node and parent point into the tree owned by roots, so both must come from that same tree. A
  // null parent marks a top-level element, whose index is then not used.
  Element(std::shared_ptr<const std::vector<SimulatedElement>> roots, const SimulatedElement* node,
          const SimulatedElement* parent, std::size_t index, std::shared_ptr<std::atomic<std::size_t>> calls)
      : roots_(std::move(roots)), node_(node), parent_(parent), index_(index), calls_(std::move(calls)) {}

  std::optional<std::uint32_t> pid() override {
    ++*calls_;
    return node_->pid;
  }
  std::optional<ControlType> control_type() override {
    ++*calls_;
    return node_->type;
  }
  std::optional<ElementRect> rectangle() override {
    ++*calls_;
    return node_->rect;
  }
  std::optional<std::string> value() override {
    ++*calls_;
    return node_->value;
  }
  std::unique_ptr<AccessibleElement> first_child() override {
    ++*calls_;
    if (node_->children.empty()) return nullptr;
    // The child gets this node as its parent and 0 as its index, which is what its own
    // next_sibling walks on from.
    return std::make_unique<Element>(roots_, &node_->children.front(), node_, 0, calls_);
  }
  std::unique_ptr<AccessibleElement> next_sibling() override {
    ++*calls_;
    // Top-level elements are where the probes start; they never walk across them.
    if (parent_ == nullptr || index_ + 1 >= parent_->children.size()) return nullptr;
    // With three children, index 1 leads to index 2, and from there 2 + 1 >= 3 ends the walk.
    return std::make_unique<Element>(roots_, &parent_->children[index_ + 1], parent_, index_ + 1, calls_);
  }

 private:
  std::shared_ptr<const std::vector<SimulatedElement>> roots_;  // keeps the nodes alive
  // Raw pointers stay valid because the vector is const and shared: set_elements installs a new
  // one instead of changing this one.
  const SimulatedElement* node_;
  const SimulatedElement* parent_;
  std::size_t index_;
  std::shared_ptr<std::atomic<std::size_t>> calls_;
};

class SimulatedInspection::Probe final : public AccessibilityProbe {
 public:
  Probe(std::shared_ptr<const std::vector<SimulatedElement>> roots, std::shared_ptr<std::atomic<std::size_t>> calls)
      : roots_(std::move(roots)), calls_(std::move(calls)) {}

  // Only top-level elements are tested, never their children; the caller descends with
  // first_child. The first match in list order wins.
  std::unique_ptr<AccessibleElement> element_at(PhysicalPoint point) override {
    ++*calls_;
    for (const auto& root : *roots_) {
      // A hit area replaces the rectangle for this test. A root with neither cannot be found by a
      // point.
      const auto& area = root.hit_area ? root.hit_area : root.rect;
      if (area && holds(*area, point)) return std::make_unique<Element>(roots_, &root, nullptr, 0, calls_);
    }
    return nullptr;
  }
  std::unique_ptr<AccessibleElement> element_of_window(WindowId window) override {
    ++*calls_;
    for (const auto& root : *roots_) {
      // A root without a window compares unequal to every id, so it is skipped.
      if (root.window == window) return std::make_unique<Element>(roots_, &root, nullptr, 0, calls_);
    }
    return nullptr;
  }

 private:
  std::shared_ptr<const std::vector<SimulatedElement>> roots_;
  std::shared_ptr<std::atomic<std::size_t>> calls_;
};

std::optional<WindowId> SimulatedInspection::foreground_window() {
  ++foreground_queries_;
  std::lock_guard lock(mutex_);
  return foreground_;
}

std::optional<std::uint32_t> SimulatedInspection::window_pid(WindowId window) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_)
    if (w.id == window) return w.pid;
  return std::nullopt;
}

std::string SimulatedInspection::window_title(WindowId window) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w.id != window) continue;
    const std::u16string units = utf16_units(w.title);
    // The cut to 255 units comes before the search for a NUL, as the buffer would impose it: a
    // title of 300 ASCII letters yields its first 255. Units are counted, not characters, so the
    // cut can fall between the two halves of a surrogate pair.
    return lossy_utf8_of_utf16(up_to_nul(std::u16string_view(units).substr(0, kTitleUnits)));
  }
  return {};
}

std::optional<std::string> SimulatedInspection::image_path(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  for (const auto& p : processes_) {
    if (p.pid != pid) continue;
    if (!p.path) return std::nullopt;
    const std::u16string units = utf16_units(*p.path);
    // The whole stored path is measured, before any cut at a NUL: 519 units pass, 520 give none
    // rather than a shortened path.
    if (units.size() > kPathUnits) return std::nullopt;
    return lossy_utf8_of_utf16(up_to_nul(units));
  }
  return std::nullopt;  // no such process: it cannot be opened
}

std::optional<ProductVersion> SimulatedInspection::product_version(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& p : processes_) {
    if (!p.path) continue;
    const std::u16string units = utf16_units(*p.path);
    // Stored paths go through the same conversion as in image_path, so a path that call returned
    // finds its process again. The first process with the path decides, even when it has no
    // version.
    if (lossy_utf8_of_utf16(up_to_nul(units)) == path) return p.version;
  }
  return std::nullopt;
}

std::uint32_t SimulatedInspection::own_pid() {
  std::lock_guard lock(mutex_);
  return own_pid_;
}

bool SimulatedInspection::is_program(std::string_view exe, std::span<const std::string_view> windows_names) {
  return std::ranges::find(windows_names, exe) != windows_names.end();
}

std::unique_ptr<AccessibilityProbe> SimulatedInspection::begin_probe() {
  // Counted before the availability check, so a refused probe shows up in the total too.
  ++*accessibility_calls_;
  std::lock_guard lock(mutex_);
  if (!accessibility_available_) return nullptr;
  return std::make_unique<Probe>(roots_, accessibility_calls_);
}

void SimulatedInspection::set_foreground(std::optional<WindowId> window) {
  std::lock_guard lock(mutex_);
  foreground_ = window;
}

void SimulatedInspection::set_windows(std::vector<SimulatedWindow> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void SimulatedInspection::set_processes(std::vector<SimulatedProcess> processes) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(processes);
}

void SimulatedInspection::set_own_pid(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  own_pid_ = pid;
}

void SimulatedInspection::set_elements(std::vector<SimulatedElement> roots) {
  std::lock_guard lock(mutex_);
  // A fresh vector is swapped in; probes already begun keep the old one alive through their own
  // shared pointer.
  roots_ = std::make_shared<const std::vector<SimulatedElement>>(std::move(roots));
}

void SimulatedInspection::set_accessibility_available(bool available) {
  std::lock_guard lock(mutex_);
  accessibility_available_ = available;
}

}  // namespace velko
