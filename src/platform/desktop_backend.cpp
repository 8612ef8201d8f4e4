/*
 * Hands out one shared backend, holding the lock while open_ runs, so open_ must not call get().
 */
#include "platform/desktop_backend.hpp"

namespace velko {

DesktopChoice DesktopConnection::get() {
  std::lock_guard lock(mutex_);
  if (backend_) return backend_;
  if (!open_) return std::unexpected(std::string("no desktop to open"));
  auto opened = open_();
  if (opened) backend_ = *opened;
  return opened;
}

}  // namespace velko
