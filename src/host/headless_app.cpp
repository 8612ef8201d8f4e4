/*
 * Stores emitted events in one list under a mutex and hands each to the installed sink first,
 * while the exit request is kept as a code and a flag to be read back later.
 */
#include "host/headless_app.hpp"

namespace velko {

HeadlessApp::HeadlessApp(AppPaths paths, Platform platform)
    : paths_(std::move(paths)), platform_(std::move(platform)) {}

Status HeadlessApp::emit(std::string_view event, std::optional<std::string> payload) {
  EmittedEvent emitted{"", std::string(event), std::move(payload)};
  std::lock_guard lock(events_mutex_);
  // The sink runs with the lock held, so it sees events in the order they are stored. It must not
  // emit or call events() itself, since the mutex is not recursive.
  if (sink_) sink_(emitted);
  events_.push_back(std::move(emitted));
  return {};
}

Status HeadlessApp::emit_to(std::string_view label, std::string_view event, std::optional<std::string> payload) {
  EmittedEvent emitted{std::string(label), std::string(event), std::move(payload)};
  std::lock_guard lock(events_mutex_);
  if (sink_) sink_(emitted);
  events_.push_back(std::move(emitted));
  return {};
}

void HeadlessApp::exit(int code) {
  // The code is stored before the flag, so a thread that sees exited_ set does not read the
  // initial -1.
  exit_code_ = code;
  exited_ = true;
}

void HeadlessApp::on_event(std::function<void(const EmittedEvent&)> sink) {
  std::lock_guard lock(events_mutex_);
  sink_ = std::move(sink);
}

std::vector<EmittedEvent> HeadlessApp::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

std::optional<int> HeadlessApp::exit_code() const {
  if (!exited_) return std::nullopt;
  return exit_code_.load();
}

}  // namespace velko
