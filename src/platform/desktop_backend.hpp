#pragma once
// The capture and injection facilities the desktop commands work through,
// with the clock their pauses run on.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/capture.hpp"
#include "platform/clock.hpp"
#include "platform/input.hpp"

namespace velko {

struct DesktopBackend {
  std::shared_ptr<CaptureFacility> capture;
  std::shared_ptr<InputFacility> input;
  std::shared_ptr<Clock> clock;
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
