#pragma once
// A simulated program in front and accessibility tree, read the way the
// Windows calls read them: titles through a 256-unit buffer, image paths
// through a 520-unit one, product versions as four numbers. Every
// accessibility call is counted.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/foreground.hpp"

namespace velko {

struct SimulatedWindow {
  WindowId id = 0;
  std::optional<std::uint32_t> pid;  // none: the owner cannot be told
  std::string title;
};

struct SimulatedProcess {
  std::uint32_t pid = 0;
  std::optional<std::string> path;  // the Windows image path; none: unreadable
  std::optional<ProductVersion> version;
};

// Any reading left empty cannot be read.
struct SimulatedElement {
  std::optional<std::uint32_t> pid;
  std::optional<ControlType> type;
  std::optional<ElementRect> rect;
  std::optional<std::string> value;
  std::optional<WindowId> window;  // a top-level element: the element of this window
  // A top-level element: where a point finds it, when not its rectangle.
  std::optional<ElementRect> hit_area;
  std::vector<SimulatedElement> children;
};

class SimulatedInspection final : public ForegroundFacility, public AccessibilityFacility {
 public:
  std::optional<WindowId> foreground_window() override;
  std::optional<std::uint32_t> window_pid(WindowId window) override;
  std::string window_title(WindowId window) override;
  std::optional<std::string> image_path(std::uint32_t pid) override;
  std::optional<ProductVersion> product_version(const std::string& path) override;
  std::uint32_t own_pid() override;
  // Compares exactly, as the Windows backend does.
  bool is_program(std::string_view exe, std::span<const std::string_view> windows_names) override;

  std::unique_ptr<AccessibilityProbe> begin_probe() override;

  void set_foreground(std::optional<WindowId> window);
  void set_windows(std::vector<SimulatedWindow> windows);
  void set_processes(std::vector<SimulatedProcess> processes);
  void set_own_pid(std::uint32_t pid);
  // Top-level elements, topmost first: the element at a point is the first
  // whose rectangle holds it.
  void set_elements(std::vector<SimulatedElement> roots);
  void set_accessibility_available(bool available);

  // Calls of the accessibility facility, its probes and their elements.
  std::size_t accessibility_calls() const { return accessibility_calls_->load(); }
  // Calls of `foreground_window`.
  std::size_t foreground_queries() const { return foreground_queries_.load(); }

 private:
  class Probe;
  class Element;

  mutable std::mutex mutex_;
  std::optional<WindowId> foreground_;
  std::vector<SimulatedWindow> windows_;
  std::vector<SimulatedProcess> processes_;
  std::uint32_t own_pid_ = 4242;
  std::shared_ptr<const std::vector<SimulatedElement>> roots_ = std::make_shared<std::vector<SimulatedElement>>();
  bool accessibility_available_ = true;
  std::shared_ptr<std::atomic<std::size_t>> accessibility_calls_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::size_t> foreground_queries_{0};
};

}  // namespace velko
