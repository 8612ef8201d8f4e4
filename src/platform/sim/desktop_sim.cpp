/*
 * Replaces screen, pointer and input devices with in-memory state, and builds that state from a
 * JSON scenario. An input call goes through a `Sink`, which asks check() for a scripted failure
 * first and then lets record() append a line stamped with the virtual clock. Pointer and button
 * reads catch up with the timeline first. load_scenario_file() parses the text and load_scenario()
 * fills monitors, pointer, timeline and inspection in turn, giving up at the first value it
 * refuses. The desktop's mutex is not recursive, so check() and record() are called without it and
 * apply_timeline() with it.
 */
#include "platform/sim/desktop_sim.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"

namespace velko {

// Holds the desktop strongly, so an open device keeps it alive; the desktop's own `self_` is weak
// and does not.
class SimulatedDesktop::Sink final : public InputSink {
 public:
  explicit Sink(std::shared_ptr<SimulatedDesktop> desktop) : desktop_(std::move(desktop)) {}

  Status move_to(PhysicalPoint point) override {
    // A scripted failure returns before the pointer moves or the log grows, as in the other
    // operations.
    if (auto ok = desktop_->check("move"); !ok) return ok;
    {
      // The lock ends with this block because record() takes the same mutex.
      std::lock_guard lock(desktop_->mutex_);
      desktop_->cursor_ = point;
    }
    desktop_->record(fmt::format("move {} {}", point.x, point.y));
    return {};
  }
  Status button(MouseButton button, Press press) override {
    if (auto ok = desktop_->check("button"); !ok) return ok;
    desktop_->record(fmt::format("{} {}", press == Press::press ? "press" : "release",
                                 button == MouseButton::left ? "left" : "right"));
    return {};
  }
  // Three notches are logged as "wheel 3 delta -360"; the product is taken in 64 bits, since 120
  // times a large 32-bit count would not fit.
  Status wheel(std::int32_t notches) override {
    if (auto ok = desktop_->check("wheel"); !ok) return ok;
    // One event; Windows carries it as a delta of -120 per notch.
    desktop_->record(fmt::format("wheel {} delta {}", notches, -static_cast<std::int64_t>(notches) * 120));
    return {};
  }
  Status key(const Key& key, Press press) override {
    if (auto ok = desktop_->check("key"); !ok) return ok;
    desktop_->record(fmt::format("{} {}", press == Press::press ? "press" : "release", key_text(key)));
    return {};
  }
  Status type_text(std::string_view text) override {
    if (auto ok = desktop_->check("type"); !ok) return ok;
    if (text.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("the text holds a NUL character"));
    }
    desktop_->record(fmt::format("type {}", text));
    return {};
  }

 private:
  std::shared_ptr<SimulatedDesktop> desktop_;
};

SimulatedDesktop::SimulatedDesktop() = default;

// Desktops have to come from here: open_device() and backend() turn `self_` into an owning
// pointer, and it can be set only once a shared_ptr exists.
std::shared_ptr<SimulatedDesktop> make_simulated_desktop() {
  auto desktop = std::shared_ptr<SimulatedDesktop>(new SimulatedDesktop());
  desktop->self_ = desktop;
  return desktop;
}

// Each call spends a good call first, then a failure. With `successes` 1 and `times` 2, call 1
// passes, calls 2 and 3 fail, and the third erases the entry so call 4 passes. A negative `times`
// is not counted down, so the failure stays until fail() replaces it.
Status SimulatedDesktop::check(const std::string& operation) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(operation);
  if (it == failures_.end()) return {};
  Failure& failure = it->second;
  if (failure.successes > 0) {
    --failure.successes;
    return {};
  }
  // Copied out before erase() destroys the entry that `failure` refers to.
  std::string error = failure.error;
  if (failure.times > 0 && --failure.times == 0) failures_.erase(it);
  return std::unexpected(std::move(error));
}

void SimulatedDesktop::record(std::string action) {
  const auto now = clock_->now();
  std::lock_guard lock(mutex_);
  log_.push_back({now, std::move(action)});
}

// The caller holds the mutex. Steps must be in rising order of time, as the loop stops at the
// first one still ahead: with steps at 0, 50 and 100 ms and the clock at 60, two are applied and
// `applied_` stays at 2 until 100. A step without a pointer position leaves the pointer where it
// is.
void SimulatedDesktop::apply_timeline() {
  const auto now = clock_->now();
  while (applied_ < timeline_.size() && timeline_[applied_].at <= now) {
    left_down_ = timeline_[applied_].down;
    if (timeline_[applied_].cursor) cursor_ = timeline_[applied_].cursor;
    ++applied_;
  }
}

std::expected<std::vector<CaptureMonitor>, std::string> SimulatedDesktop::monitors() {
  if (auto ok = check("monitors"); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  std::vector<CaptureMonitor> out;
  for (std::size_t i = 0; i < monitors_.size(); ++i) {
    const auto& m = monitors_[i];
    // The id is the position in the list, which capture() uses to find the monitor again.
    out.push_back({static_cast<std::uint32_t>(i), m.origin, {m.framebuffer.width, m.framebuffer.height}, m.scale});
  }
  return out;
}

std::expected<CaptureMonitor, std::string> SimulatedDesktop::monitor_at(PhysicalPoint point) {
  // Goes through monitors(), so a failure scripted for "monitors" hits this call as well and is
  // counted down by it.
  auto all = monitors();
  if (!all) return std::unexpected(all.error());
  for (const auto& m : *all) {
    // Right and bottom edges are excluded: a monitor at x 0 and 1920 wide holds 1919, and 1920
    // falls to a neighbour. The 64-bit sums cannot overflow near the ends of the coordinate range.
    const std::int64_t right = static_cast<std::int64_t>(m.origin.x) + m.size.width;
    const std::int64_t bottom = static_cast<std::int64_t>(m.origin.y) + m.size.height;
    if (m.origin.x <= point.x && point.x < right && m.origin.y <= point.y && point.y < bottom) return m;
  }
  return std::unexpected(fmt::format("no monitor at ({}, {})", point.x, point.y));
}

std::expected<Image, std::string> SimulatedDesktop::capture(const CaptureMonitor& monitor) {
  if (auto ok = check("capture"); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  // set_monitors() may have shortened the list since the caller got its id.
  if (monitor.id >= monitors_.size()) return std::unexpected(std::string("the monitor is gone"));
  return monitors_[monitor.id].framebuffer;
}

std::expected<std::unique_ptr<InputDevice>, std::string> SimulatedDesktop::open_device() {
  if (auto ok = check("open"); !ok) return std::unexpected(ok.error());
  return std::make_unique<InputDevice>(std::make_unique<Sink>(self_.lock()));
}

std::optional<PhysicalPoint> SimulatedDesktop::cursor_position() {
  std::lock_guard lock(mutex_);
  apply_timeline();
  return cursor_;
}

bool SimulatedDesktop::left_button_down() {
  std::lock_guard lock(mutex_);
  apply_timeline();
  return left_down_;
}

void SimulatedDesktop::set_monitors(std::vector<SimulatedMonitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void SimulatedDesktop::set_cursor(std::optional<PhysicalPoint> cursor) {
  std::lock_guard lock(mutex_);
  cursor_ = cursor;
}

void SimulatedDesktop::set_button_timeline(std::vector<ButtonStep> steps) {
  std::lock_guard lock(mutex_);
  timeline_ = std::move(steps);
  // Starts the new list from its beginning; steps already in the past take effect at the next
  // read. The button and pointer keep their state until then.
  applied_ = 0;
}

void SimulatedDesktop::fail(std::string operation, std::string error, int successes, int times) {
  std::lock_guard lock(mutex_);
  // A new plan for an operation replaces the old one, counts included.
  failures_[std::move(operation)] = Failure{successes, times, std::move(error)};
}

std::vector<InjectionEntry> SimulatedDesktop::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> SimulatedDesktop::log_lines() const {
  std::vector<std::string> out;
  for (const auto& entry : log()) {
    out.push_back(
        fmt::format("{} {}", std::chrono::duration_cast<std::chrono::milliseconds>(entry.at).count(), entry.action));
  }
  return out;
}

// An unreadable scale becomes 1.0 here, while monitors() passes it on as missing. Scripted
// failures do not apply.
std::vector<MonitorInfo> SimulatedDesktop::window_monitors() const {
  std::lock_guard lock(mutex_);
  std::vector<MonitorInfo> out;
  for (const auto& m : monitors_) {
    out.push_back({m.name, m.origin, {m.framebuffer.width, m.framebuffer.height}, m.scale.value_or(1.0f)});
  }
  return out;
}

// Sharing the virtual clock means that a pause taken through the backend moves the time the log is
// stamped with and the timeline is read by.
std::shared_ptr<DesktopBackend> SimulatedDesktop::backend() {
  auto self = self_.lock();
  auto backend = std::make_shared<DesktopBackend>();
  backend->capture = self;
  backend->input = self;
  backend->clock = clock_;
  backend->foreground = inspection_;
  backend->accessibility = inspection_;
  backend->active_app_memory = active_app_memory_;
  return backend;
}

namespace {

// "#ff8000" is cut into "ff", "80" and "00" and gives 255, 128, 0. A value that is not a string
// becomes empty text and fails the length test.
std::expected<std::array<std::uint8_t, 3>, std::string> parse_colour(const Record& value) {
  const auto text = value.is_string() ? value.get<std::string>() : std::string();
  if (text.size() != 7 || text[0] != '#') return std::unexpected(fmt::format("bad colour {}", to_compact(value)));
  std::array<std::uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    try {
      out[i] = static_cast<std::uint8_t>(std::stoul(text.substr(1 + i * 2, 2), nullptr, 16));
    } catch (const std::exception&) {
      return std::unexpected(fmt::format("bad colour {}", text));
    }
  }
  return out;
}

// The fallback stands in for a missing member only; null or a fraction such as 1.5 is refused.
template <class T>
std::expected<T, std::string> number(const Record& object, const char* key, T fallback) {
  if (!object.contains(key)) return fallback;
  const auto& v = object.at(key);
  if (!v.is_number_integer()) return std::unexpected(fmt::format("{} must be a whole number", key));
  return static_cast<T>(v.get<std::int64_t>());
}

// A whole number that may be left out or null.
template <class T>
std::expected<std::optional<T>, std::string> optional_number(const Record& object, const char* key) {
  if (!object.contains(key) || object.at(key).is_null()) return std::optional<T>{};
  auto value = number<T>(object, key, T{});
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(*value);
}

// The entries are converted by get(), which throws on one that is not a number;
// load_scenario_file() catches that, load_scenario() lets it through.
std::expected<ElementRect, std::string> parse_rect(const Record& r) {
  if (!r.is_array() || r.size() != 4) return std::unexpected(std::string("a rect must be [left, top, right, bottom]"));
  return ElementRect{r[0].get<std::int32_t>(), r[1].get<std::int32_t>(), r[2].get<std::int32_t>(),
                     r[3].get<std::int32_t>()};
}

// Calls itself for the children, keeping their order; one bad descendant fails the whole tree.
std::expected<SimulatedElement, std::string> parse_element(const Record& e) {
  if (!e.is_object()) return std::unexpected(std::string("an element must be an object"));
  SimulatedElement element;
  auto pid = optional_number<std::uint32_t>(e, "pid");
  auto window = optional_number<WindowId>(e, "window");
  if (!pid || !window) return std::unexpected(std::string("an element's pid and window are whole numbers"));
  element.pid = *pid;
  element.window = *window;
  if (e.contains("type") && !e.at("type").is_null())
    element.type = e.at("type").get<std::string>() == "edit" ? ControlType::edit : ControlType::other;
  if (e.contains("rect") && !e.at("rect").is_null()) {
    auto rect = parse_rect(e.at("rect"));
    if (!rect) return std::unexpected(rect.error());
    element.rect = *rect;
  }
  if (e.contains("value") && !e.at("value").is_null()) element.value = e.at("value").get<std::string>();
  if (e.contains("hit") && !e.at("hit").is_null()) {
    auto hit = parse_rect(e.at("hit"));
    if (!hit) return std::unexpected(hit.error());
    element.hit_area = *hit;
  }
  for (const auto& c : e.value("children", Record::array())) {
    auto child = parse_element(c);
    if (!child) return child;
    element.children.push_back(std::move(*child));
  }
  return element;
}

// The program in front and the accessibility tree.
Status load_inspection(const Record& scenario, SimulatedInspection& inspection) {
  // Two layers are unwrapped: the outer one tells a malformed value, the inner one whether a pid
  // was given. A pid of 0 counts as given; a missing one leaves the inspection's own default.
  if (auto own = optional_number<std::uint32_t>(scenario, "own_pid"); !own) {
    return std::unexpected(own.error());
  } else if (*own) {
    inspection.set_own_pid(**own);
  }
  auto foreground = optional_number<WindowId>(scenario, "foreground");
  if (!foreground) return std::unexpected(foreground.error());
  inspection.set_foreground(*foreground);
  std::vector<SimulatedWindow> windows;
  for (const auto& w : scenario.value("windows", Record::array())) {
    auto id = number<WindowId>(w, "id", 0);
    auto pid = optional_number<std::uint32_t>(w, "pid");
    if (!id || !pid) return std::unexpected(std::string("a window needs a whole-number id and pid"));
    windows.push_back({*id, *pid, w.value("title", std::string())});
  }
  inspection.set_windows(std::move(windows));
  std::vector<SimulatedProcess> processes;
  for (const auto& p : scenario.value("processes", Record::array())) {
    auto pid = number<std::uint32_t>(p, "pid", 0);
    if (!pid) return std::unexpected(pid.error());
    SimulatedProcess process{*pid, std::nullopt, std::nullopt};
    if (p.contains("path") && !p.at("path").is_null()) process.path = p.at("path").get<std::string>();
    if (p.contains("version") && !p.at("version").is_null()) {
      const auto& v = p.at("version");
      if (!v.is_array() || v.size() != 4) return std::unexpected(std::string("version must be four numbers"));
      process.version = ProductVersion{v[0].get<std::uint16_t>(), v[1].get<std::uint16_t>(), v[2].get<std::uint16_t>(),
                                       v[3].get<std::uint16_t>()};
    }
    processes.push_back(std::move(process));
  }
  inspection.set_processes(std::move(processes));
  inspection.set_accessibility_available(scenario.value("accessibility", true));
  std::vector<SimulatedElement> roots;
  for (const auto& e : scenario.value("elements", Record::array())) {
    auto element = parse_element(e);
    if (!element) return std::unexpected(element.error());
    roots.push_back(std::move(*element));
  }
  inspection.set_elements(std::move(roots));
  return {};
}

}  // namespace

std::expected<std::shared_ptr<SimulatedDesktop>, std::string> load_scenario(const Record& scenario) {
  if (!scenario.is_object()) return std::unexpected(std::string("the scenario must be a JSON object"));
  auto desktop = make_simulated_desktop();
  std::vector<SimulatedMonitor> monitors;
  for (const auto& m : scenario.value("monitors", Record::array())) {
    auto x = number<std::int32_t>(m, "x", 0), y = number<std::int32_t>(m, "y", 0);
    auto w = number<std::uint32_t>(m, "width", 1920), h = number<std::uint32_t>(m, "height", 1080);
    if (!x || !y || !w || !h) return std::unexpected(std::string("a monitor needs whole-number x, y, width, height"));
    // The product is taken in 64 bits, as 65536 x 65536 would wrap to 0 in 32 and slip under the
    // limit. At 4 bytes a pixel, the limit of 1 << 27 pixels means at most 512 MiB for a
    // framebuffer.
    if (*w == 0 || *h == 0 || static_cast<std::uint64_t>(*w) * *h > (1u << 27)) {
      return std::unexpected(std::string("a monitor's size is out of range"));
    }
    SimulatedMonitor monitor;
    monitor.name = m.value("name", fmt::format("sim-{}", monitors.size()));
    monitor.origin = {*x, *y};
    // Missing keeps the default of 1.0, null makes the scale unreadable, and a number sets it.
    if (m.contains("scale")) {
      if (m.at("scale").is_null())
        monitor.scale.reset();
      else
        monitor.scale = m.at("scale").get<float>();
    }
    // Starts as opaque white; paint() below writes into these pixels, so they must be allocated
    // first.
    monitor.framebuffer = Image{*w, *h, ColorType::rgba8, std::vector<std::uint8_t>(std::size_t{*w} * *h * 4, 255)};
    const auto paint = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t rw, std::uint32_t rh,
                           std::array<std::uint8_t, 3> c) {
      // Cut off at the monitor's edges: at width 1920, a rectangle at x 1900 and 50 wide fills 20
      // columns.
      for (std::uint32_t yy = y0; yy < std::min(*h, y0 + rh); ++yy) {
        for (std::uint32_t xx = x0; xx < std::min(*w, x0 + rw); ++xx) {
          // Rows are packed without padding: in a 1920 wide monitor, pixel (2, 1) starts at byte
          // (1 * 1920 + 2) * 4 = 7688.
          auto* p = monitor.framebuffer.pixels.data() + (std::size_t{yy} * *w + xx) * 4;
          p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
      }
    };
    if (m.contains("fill")) {
      auto c = parse_colour(m.at("fill"));
      if (!c) return std::unexpected(c.error());
      paint(0, 0, *w, *h, *c);
    }
    for (const auto& r : m.value("rects", Record::array())) {
      auto c = parse_colour(r.value("color", Record("#000000")));
      auto rx = number<std::uint32_t>(r, "x", 0), ry = number<std::uint32_t>(r, "y", 0);
      auto rw = number<std::uint32_t>(r, "width", 1), rh = number<std::uint32_t>(r, "height", 1);
      if (!c || !rx || !ry || !rw || !rh)
        return std::unexpected(std::string("a rectangle needs x, y, width, height, color"));
      paint(*rx, *ry, *rw, *rh, *c);
    }
    monitors.push_back(std::move(monitor));
  }
  desktop->set_monitors(std::move(monitors));
  // Without the member the pointer stays at its default (0, 0); null means that its position
  // cannot be read.
  if (scenario.contains("cursor")) {
    const auto& c = scenario.at("cursor");
    if (c.is_null()) {
      desktop->set_cursor(std::nullopt);
    } else if (c.is_array() && c.size() == 2 && c[0].is_number_integer() && c[1].is_number_integer()) {
      desktop->set_cursor(PhysicalPoint{c[0].get<std::int32_t>(), c[1].get<std::int32_t>()});
    } else {
      return std::unexpected(std::string("cursor must be [x, y]"));
    }
  }
  std::vector<ButtonStep> steps;
  for (const auto& s : scenario.value("buttons", Record::array())) {
    auto at = number<std::int64_t>(s, "at", 0);
    if (!at) return std::unexpected(at.error());
    ButtonStep step{std::chrono::milliseconds(*at), s.value("down", false), std::nullopt};
    // One coordinate alone is ignored, and the step then leaves the pointer where it is.
    if (s.contains("x") && s.contains("y"))
      step.cursor = PhysicalPoint{s.at("x").get<std::int32_t>(), s.at("y").get<std::int32_t>()};
    steps.push_back(step);
  }
  desktop->set_button_timeline(std::move(steps));
  if (auto loaded = load_inspection(scenario, desktop->inspection()); !loaded) return std::unexpected(loaded.error());
  return desktop;
}

std::expected<std::shared_ptr<SimulatedDesktop>, std::string> load_scenario_file(const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return std::unexpected(text.error());
  auto scenario = parse_record(*text);
  if (!scenario) return std::unexpected(scenario.error());
  try {
    return load_scenario(*scenario);
  } catch (const std::exception& error) {  // a member of the wrong type
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace velko
