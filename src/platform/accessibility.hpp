#pragma once
// The accessibility tree of the desktop (UI Automation on Windows, AT-SPI on
// Linux): the element under a screen point or of a window, and per element
// its process, kind, rectangle, value and neighbours. Every reading may fail;
// a failure reads as none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/geometry.hpp"
#include "platform/foreground.hpp"

namespace velko {

// Screen rectangle in physical pixels; right and bottom lie outside it.
struct ElementRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ElementRect&) const = default;
};

// The one kind of control the probes tell apart: a text field that holds a
// value (the Edit control type).
enum class ControlType : std::uint8_t { edit, other };

// One element; released when destroyed.
class AccessibleElement {
 public:
  virtual ~AccessibleElement() = default;
  virtual std::optional<std::uint32_t> pid() = 0;
  virtual std::optional<ControlType> control_type() = 0;
  virtual std::optional<ElementRect> rectangle() = 0;
  // The current value of an Edit (UTF-8); none when it cannot be read.
  virtual std::optional<std::string> value() = 0;
  // Neighbours in the control view; null when there is none or it cannot be read.
  virtual std::unique_ptr<AccessibleElement> first_child() = 0;
  virtual std::unique_ptr<AccessibleElement> next_sibling() = 0;
};

// One probe's use of the tree, from its set-up to its last element.
class AccessibilityProbe {
 public:
  virtual ~AccessibilityProbe() = default;
  virtual std::unique_ptr<AccessibleElement> element_at(PhysicalPoint point) = 0;
  virtual std::unique_ptr<AccessibleElement> element_of_window(WindowId window) = 0;
};

class AccessibilityFacility {
 public:
  virtual ~AccessibilityFacility() = default;
  // Sets up a probe; null when the tree cannot be reached.
  virtual std::unique_ptr<AccessibilityProbe> begin_probe() = 0;
};

}  // namespace velko
