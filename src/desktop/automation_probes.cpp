#include "desktop/automation_probes.hpp"

#include <deque>
#include <limits>
#include <memory>

#include "common/white_space.hpp"
#include "desktop/active_app.hpp"

namespace velko {
namespace {

bool holds(const ElementRect& rect, std::int32_t x, std::int32_t y) {
  return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
}

// A rectangle with area as [left, top, width, height]; none otherwise, and
// for sizes that do not fit the answer's 32-bit numbers.
std::optional<ControlRect> with_area(const ElementRect& rect) {
  const std::int64_t width = std::int64_t{rect.right} - rect.left;
  const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
  constexpr std::int64_t most = std::numeric_limits<std::int32_t>::max();
  if (width <= 0 || height <= 0 || width > most || height > most) return std::nullopt;
  return ControlRect{rect.left, rect.top, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

}  // namespace

std::optional<ControlRect> control_at(DesktopBackend& backend, std::int32_t x, std::int32_t y) {
  if (!backend.accessibility || !backend.foreground) return std::nullopt;
  auto probe = backend.accessibility->begin_probe();
  if (!probe) return std::nullopt;
  std::unique_ptr<AccessibleElement> current = probe->element_at(PhysicalPoint{x, y});
  if (!current) return std::nullopt;
  const auto pid = current->pid();
  if (!pid || *pid == backend.foreground->own_pid()) return std::nullopt;

  int visited = 0;
  bool budget_left = true;
  for (int level = 0; level < control_at_max_levels && budget_left; ++level) {
    std::unique_ptr<AccessibleElement> container;
    for (auto child = current->first_child(); child; child = child->next_sibling()) {
      if (++visited > control_at_max_children) {
        budget_left = false;
        break;
      }
      if (auto rect = child->rectangle(); rect && holds(*rect, x, y)) {
        container = std::move(child);
        break;
      }
    }
    if (!container) break;
    current = std::move(container);
  }
  auto rect = current->rectangle();
  if (!rect) return std::nullopt;
  return with_area(*rect);
}

std::optional<std::string> read_address_bar(DesktopBackend& backend, WindowId window) {
  if (!backend.accessibility) return std::nullopt;
  auto probe = backend.accessibility->begin_probe();
  if (!probe) return std::nullopt;
  auto root = probe->element_of_window(window);
  if (!root) return std::nullopt;
  std::deque<std::unique_ptr<AccessibleElement>> queue;
  queue.push_back(std::move(root));
  int count = 0;
  while (!queue.empty()) {
    std::unique_ptr<AccessibleElement> element = std::move(queue.front());
    queue.pop_front();
    if (++count > address_bar_max_elements) return std::nullopt;
    if (element->control_type() == ControlType::edit) {
      if (auto value = element->value(); value && !trim_white_space(*value).empty()) return value;
    }
    // Elements past the budget would never be looked at: they are not fetched.
    for (auto child = element->first_child(); child;) {
      AccessibleElement& added = *child;
      queue.push_back(std::move(child));
      if (count + static_cast<int>(queue.size()) > address_bar_max_elements) break;
      child = added.next_sibling();
    }
  }
  return std::nullopt;
}

std::string ensure_url_scheme(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) return std::string(trimmed);
  return "https://" + std::string(trimmed);
}

std::optional<std::string> browser_url(DesktopBackend& backend) {
  if (!backend.foreground) return std::nullopt;
  auto app = active_app(backend);
  if (!app) return std::nullopt;
  // Before any accessibility call: other programs cost nothing.
  if (!backend.foreground->is_program(app->exe, BROWSER_EXES)) return std::nullopt;
  auto window = last_foreground_window(backend);
  if (!window) return std::nullopt;
  auto value = read_address_bar(backend, *window);
  if (!value) return std::nullopt;
  return ensure_url_scheme(*value);
}

}  // namespace velko
