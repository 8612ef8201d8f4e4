#pragma once
// A simulated desktop: monitors with framebuffers, a pointer, a scripted
// left-button timeline and an injection log stamped with a virtual clock,
// so pauses and polls run instantly and deterministically; and the program
// in front with its accessibility tree.

#include <filesystem>
#include <map>
#include <mutex>

#include "common/geometry.hpp"
#include "common/json.hpp"
#include "platform/desktop_backend.hpp"
#include "platform/sim/clock_sim.hpp"
#include "platform/sim/inspection_sim.hpp"

namespace velko {

struct SimulatedMonitor {
  std::string name;
  PhysicalPoint origin;
  std::optional<float> scale = 1.0f;  // none: the scale cannot be read
  Image framebuffer;                  // RGBA 8-bit; its size is the monitor's
};

// From this virtual time on, the left button is `down`, and the pointer at
// `cursor` when given.
struct ButtonStep {
  Clock::Duration at{0};
  bool down = false;
  std::optional<PhysicalPoint> cursor;
};

struct InjectionEntry {
  Clock::Duration at{0};
  std::string action;  // "move 10 20", "press left", "release Control", "wheel 3", "type héllo"
  bool operator==(const InjectionEntry&) const = default;
};

class SimulatedDesktop final : public CaptureFacility, public InputFacility {
 public:
  SimulatedDesktop();

  std::expected<std::vector<CaptureMonitor>, std::string> monitors() override;
  std::expected<CaptureMonitor, std::string> monitor_at(PhysicalPoint point) override;
  std::expected<Image, std::string> capture(const CaptureMonitor& monitor) override;
  std::expected<std::unique_ptr<InputDevice>, std::string> open_device() override;
  std::optional<PhysicalPoint> cursor_position() override;
  bool left_button_down() override;

  void set_monitors(std::vector<SimulatedMonitor> monitors);
  void set_cursor(std::optional<PhysicalPoint> cursor);
  void set_button_timeline(std::vector<ButtonStep> steps);
  // Makes an operation fail with `error` after `successes` good calls, for
  // `times` calls (-1: from then on): "open", "monitors", "capture", "move",
  // "button", "wheel", "key", "type".
  void fail(std::string operation, std::string error, int successes = 0, int times = -1);

  std::shared_ptr<VirtualClock> clock() const { return clock_; }
  // The program in front and the accessibility tree.
  SimulatedInspection& inspection() { return *inspection_; }
  std::vector<InjectionEntry> log() const;
  // The log as lines "<ms> <action>", for the harness.
  std::vector<std::string> log_lines() const;
  // The monitors as the window layer lists them.
  std::vector<MonitorInfo> window_monitors() const;
  std::shared_ptr<DesktopBackend> backend();

 private:
  class Sink;
  Status check(const std::string& operation);
  void record(std::string action);
  void apply_timeline();

  mutable std::mutex mutex_;
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<SimulatedInspection> inspection_ = std::make_shared<SimulatedInspection>();
  // One for the desktop, however many backends are made of it.
  std::shared_ptr<ActiveAppMemory> active_app_memory_ = std::make_shared<ActiveAppMemory>();
  std::vector<SimulatedMonitor> monitors_;
  std::optional<PhysicalPoint> cursor_{PhysicalPoint{0, 0}};
  bool left_down_ = false;
  std::vector<ButtonStep> timeline_;
  std::size_t applied_ = 0;
  struct Failure {
    int successes = 0;
    int times = -1;
    std::string error;
  };
  std::map<std::string, Failure> failures_;
  std::vector<InjectionEntry> log_;
  std::weak_ptr<SimulatedDesktop> self_;
  friend std::shared_ptr<SimulatedDesktop> make_simulated_desktop();
};

std::shared_ptr<SimulatedDesktop> make_simulated_desktop();

// A scenario file for the harness:
// {"monitors": [{"name", "x", "y", "width", "height", "scale", "fill": "#rrggbb",
//                "rects": [{"x", "y", "width", "height", "color"}]}],
//  "cursor": [x, y], "buttons": [{"at": ms, "down": bool, "x", "y"}],
//  "own_pid": n, "foreground": window id or null,
//  "windows": [{"id", "pid", "title"}],
//  "processes": [{"pid", "path": Windows path or null, "version": [a, b, c, d] or null}],
//  "accessibility": false (it cannot be reached),
//  "elements": [{"pid", "type": "edit" or another name, "rect": [left, top, right, bottom],
//                "value", "window": id, "hit": [l, t, r, b], "children": [...]}]}
// Rectangles of monitors are in the monitor's own pixels. A reading an
// element or window leaves out (or gives null) cannot be read; a process
// left out cannot be opened. Top-level elements are listed topmost first; a
// point finds the first whose "hit" area (else its rectangle) holds it.
std::expected<std::shared_ptr<SimulatedDesktop>, std::string> load_scenario(const Record& scenario);
std::expected<std::shared_ptr<SimulatedDesktop>, std::string> load_scenario_file(const std::filesystem::path& path);

}  // namespace velko
