#pragma once
// The capture, injection, foreground and accessibility facilities the
// desktop commands work through, with the clock their pauses run on.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/accessibility.hpp"
#include "platform/capture.hpp"
#include "platform/clock.hpp"
#include "platform/foreground.hpp"
#include "platform/input.hpp"

namespace velko {

struct DesktopBackend {
  std::shared_ptr<CaptureFacility> capture;
  std::shared_ptr<InputFacility> input;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<ForegroundFacility> foreground;
  std::shared_ptr<AccessibilityFacility> accessibility;
  // The active-program inspector's memory: one per backend, so one per
  // application, empty at first.
  std::shared_ptr<ActiveAppMemory> active_app_memory = std::make_shared<ActiveAppMemory>();
};

using DesktopChoice = std::expected<std::shared_ptr<DesktopBackend>, std::string>;

// The desktop, opened at its first use: the program may start before the
// display answers, and the harness runs commands that never need one. A
// failed opening is tried again at the next use.
class DesktopConnection {
 public:
  explicit DesktopConnection(std::function<DesktopChoice()> open) : open_(std::move(open)) {}
  explicit DesktopConnection(std::shared_ptr<DesktopBackend> backend) : backend_(std::move(backend)) {}

  // The backend, or the platform's reason it cannot be had.
  DesktopChoice get();

 private:
  std::mutex mutex_;  // two first commands at once open one backend
  std::function<DesktopChoice()> open_;
  std::shared_ptr<DesktopBackend> backend_;
};

}  // namespace velko
