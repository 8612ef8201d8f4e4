/*
 * Turns each registration request into a log line and keeps the names with autostart enabled in a
 * set. The requests go through record, which logs first and then returns the configured failure,
 * if one is set. Only a successful request changes the set, so a failed one leaves a line but no
 * change of state.
 */
#include "platform/sim/registration_sim.hpp"

#include <fmt/format.h>

namespace velko {

Status MemoryRegistration::record(std::string line) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(line));
  // An empty text means success, so fail_with given an empty string lets requests succeed again.
  if (!failure_.empty()) return std::unexpected(failure_);
  return {};
}

Status MemoryRegistration::enable_autostart(std::string_view name, const std::filesystem::path& executable) {
  auto recorded = record(fmt::format("autostart {} {}", name, executable.string()));
  // Taken only after record has returned, because record locks the same non-recursive mutex.
  std::lock_guard lock(mutex_);
  if (recorded) autostart_.emplace(name);
  return recorded;
}

Status MemoryRegistration::disable_autostart(std::string_view name) {
  auto recorded = record(fmt::format("no autostart {}", name));
  std::lock_guard lock(mutex_);
  // Disabling a name that was never enabled changes nothing and still succeeds.
  if (recorded) autostart_.erase(std::string(name));
  return recorded;
}

bool MemoryRegistration::autostart_enabled(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return autostart_.contains(name);
}

Status MemoryRegistration::register_url_scheme(std::string_view name, std::string_view scheme,
                                               const std::filesystem::path& executable) {
  return record(fmt::format("scheme {} {} {}", name, scheme, executable.string()));
}

Status MemoryRegistration::register_image_opener(std::string_view name, std::string_view title,
                                                 const std::filesystem::path& executable) {
  return record(fmt::format("image opener {} {} {}", name, title, executable.string()));
}

std::vector<std::string> MemoryRegistration::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void MemoryRegistration::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

}  // namespace velko
