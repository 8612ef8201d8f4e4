// libatspi keeps one process-wide state and is not thread-safe: every call
// into it holds one lock. Each call waits at most 800 ms for its answer and a
// probe gives up after 3 s in all, so a hung program never holds a thread of
// the blocking pool for long.
//
// libatspi's connection is moved to a main context of our own that nobody
// runs: the UI thread's Qt loop runs the default context and would otherwise
// dispatch libatspi's messages beside our calls. What arrives between probes
// is handled at the start of the next one, under the lock: replies to the
// library's background requests are dropped (they would set up connections
// on the default context), signals are dispatched so the library forgets
// objects and programs that went away. The event signals it asks for by
// default are unsubscribed: nothing here listens to events.
//
// libatspi finds the program, its frame and the element at a point. The
// walks below that element go over the same connection with requests the
// library has no calls for: an element's role and child count asked
// together, all its children in one answer. A walk thus waits for about one
// answer per element instead of three, which is most of its time.

#include "platform/linux/accessibility_atspi.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "common/text.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

namespace velko {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

constexpr auto kProbeBudget = std::chrono::seconds(3);
constexpr std::chrono::milliseconds kCallTimeout{800};
constexpr int kMaxHops = 32;  // descents from a frame to the element at a point

constexpr std::array<const char*, 4> kUnwantedRules{
    "type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange'",
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged'",
};

class AtspiBus {
 public:
  static AtspiBus& instance() {
    static AtspiBus* bus = new AtspiBus();  // outlives the detached threads at exit
    return *bus;
  }

  std::timed_mutex mutex;

  // Under the lock: connects at the first probe (again after a failed
  // attempt), then handles what arrived since the last probe.
  bool ready() {
    if (connection_ != nullptr) {
      drain();
      return true;
    }
    atspi_set_timeout(static_cast<int>(kCallTimeout.count()), -1);
    if (atspi_init() > 1) {
      atspi_exit();  // lets the next probe try again
      return false;
    }
    if (context_ == nullptr) context_ = g_main_context_new();
    atspi_set_main_context(context_);
    connection_ = atspi_get_a11y_bus();
    if (connection_ == nullptr) {
      atspi_exit();
      return false;
    }
    for (const char* rule : kUnwantedRules) dbus_bus_remove_match(connection_, rule, nullptr);
    drain();
    return true;
  }

 private:
  void drain() {
    dbus_connection_read_write(connection_, 0);
    while (DBusMessage* message = dbus_connection_borrow_message(connection_)) {
      const int type = dbus_message_get_type(message);
      if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
        dbus_connection_steal_borrowed_message(connection_, message);
        dbus_message_unref(message);
      } else {
        dbus_connection_return_message(connection_, message);
        dbus_connection_dispatch(connection_);
      }
    }
  }

  DBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
};

// One probe's share of the bus: its deadline, and the lock for each call.
class ProbeBudget {
 public:
  ProbeBudget() : deadline_(SteadyClock::now() + kProbeBudget) {}

  // The lock, held while the budget lasts; not held once it is spent.
  std::unique_lock<std::timed_mutex> lock() const {
    std::unique_lock lock(AtspiBus::instance().mutex, std::defer_lock);
    if (SteadyClock::now() < deadline_) (void)lock.try_lock_until(deadline_);
    return lock;
  }
  // Before each library call, with the lock held: whether time is left,
  // and the call's timeout cut to it.
  bool step() const {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(left());
    if (rest.count() <= 0) return false;
    atspi_set_timeout(static_cast<int>(std::min(rest, kCallTimeout).count()), -1);
    return true;
  }
  SteadyClock::duration left() const { return deadline_ - SteadyClock::now(); }
  bool expired() const { return left() <= SteadyClock::duration::zero(); }

 private:
  Deadline deadline_;
};

// True (and the error released) when the call failed.
bool failed(GError*& error) {
  if (error == nullptr) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

std::string take_text(gchar* text) {
  if (text == nullptr) return {};
  std::string out = lossy_utf8(text);
  g_free(text);
  return out;
}

std::int32_t clamp32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// With the lock held and time left: the extents on screen through libatspi.
std::optional<ElementRect> extents_of(AtspiAccessible* object, const ProbeBudget& budget) {
  AtspiComponent* component = atspi_accessible_get_component_iface(object);
  if (component == nullptr) return std::nullopt;
  std::optional<ElementRect> out;
  GError* error = nullptr;
  if (budget.step()) {
    AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    if (!failed(error) && rect != nullptr) {
      out = ElementRect{rect->x, rect->y, clamp32(std::int64_t{rect->x} + rect->width),
                        clamp32(std::int64_t{rect->y} + rect->height)};
    }
    if (rect != nullptr) g_free(rect);
  }
  g_object_unref(component);
  return out;
}

bool has_state(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  if (states == nullptr) return false;
  const bool has = atspi_state_set_contains(states, state) != FALSE;
  g_object_unref(states);
  return has;
}

// ---- the walks below an element, straight over the bus ----------------------

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Enough for either walk: neither looks at more than 600 elements.
constexpr int kMostChildren = 1000;

struct ObjectRef {
  std::string bus_name;
  std::string path;
};

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

Message method_call(const ObjectRef& object, const char* interface, const char* member) {
  return Message(dbus_message_new_method_call(object.bus_name.c_str(), object.path.c_str(), interface, member));
}

Message property_call(const ObjectRef& object, const char* interface, const char* property) {
  Message call = method_call(object, kProperties, "Get");
  if (call)
    dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  return call;
}

// The reply's first value, entered when it is a variant.
bool first_value(const Message& reply, DBusMessageIter& iter) {
  if (!reply || !dbus_message_iter_init(reply.get(), &iter)) return false;
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
    DBusMessageIter inner;
    dbus_message_iter_recurse(&iter, &inner);
    iter = inner;
  }
  return true;
}

template <class T>
std::optional<T> basic_of(const Message& reply, int type) {
  DBusMessageIter iter;
  if (!first_value(reply, iter) || dbus_message_iter_get_arg_type(&iter) != type) return std::nullopt;
  T value{};
  dbus_message_iter_get_basic(&iter, &value);
  return value;
}

std::optional<ObjectRef> ref_from(DBusMessageIter& iter) {
  if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(&iter, &fields);
  const char* name = nullptr;
  const char* path = nullptr;
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
  dbus_message_iter_get_basic(&fields, &name);
  if (!dbus_message_iter_next(&fields) || dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH)
    return std::nullopt;
  dbus_message_iter_get_basic(&fields, &path);
  if (std::string_view(path) == ATSPI_DBUS_PATH_NULL) return std::nullopt;
  return ObjectRef{name, path};
}

std::vector<ObjectRef> refs_of(const Message& reply) {
  std::vector<ObjectRef> out;
  DBusMessageIter iter;
  if (!first_value(reply, iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return out;
  DBusMessageIter items;
  dbus_message_iter_recurse(&iter, &items);
  while (dbus_message_iter_get_arg_type(&items) != DBUS_TYPE_INVALID) {
    if (auto ref = ref_from(items)) out.push_back(std::move(*ref));
    dbus_message_iter_next(&items);
  }
  return out;
}

// A probe's share of the bus for its walks: the budget, the connection the
// library opened to the program, and the processes of the bus names seen.
struct WalkContext {
  std::shared_ptr<const ProbeBudget> budget;
  DBusConnection* bus = nullptr;
  std::string known_bus_name;
  std::uint32_t known_pid = 0;

  // With the lock held: sends every request at once, then waits for each
  // answer; a request that failed or was refused answers null.
  std::vector<Message> exchange(std::vector<Message> requests) const {
    std::vector<Message> replies(requests.size());
    if (!budget->step()) return replies;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget->left());
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, kCallTimeout.count()));
    std::vector<DBusPendingCall*> pending(requests.size(), nullptr);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (requests[i] && !dbus_connection_send_with_reply(bus, requests[i].get(), &pending[i], timeout))
        pending[i] = nullptr;
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (pending[i] == nullptr) continue;
      dbus_pending_call_block(pending[i]);
      Message reply(dbus_pending_call_steal_reply(pending[i]));
      dbus_pending_call_unref(pending[i]);
      if (reply && dbus_message_get_type(reply.get()) != DBUS_MESSAGE_TYPE_ERROR) replies[i] = std::move(reply);
    }
    return replies;
  }

  Message call(Message request) const {
    std::vector<Message> one;
    one.push_back(std::move(request));
    return std::move(exchange(std::move(one)).front());
  }
};

class BusElement;

// The children of one element, all fetched at its first look.
using ChildRefs = std::shared_ptr<const std::vector<ObjectRef>>;

class BusElement final : public AccessibleElement {
 public:
  BusElement(std::shared_ptr<const WalkContext> walk, ObjectRef object, ChildRefs siblings, std::size_t index)
      : walk_(std::move(walk)), object_(std::move(object)), siblings_(std::move(siblings)), index_(index) {}

  std::optional<std::uint32_t> pid() override {
    if (object_.bus_name == walk_->known_bus_name) return walk_->known_pid;
    auto lock = walk_->budget->lock();
    if (!lock) return std::nullopt;
    Message ask(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                             "GetConnectionUnixProcessID"));
    const char* name = object_.bus_name.c_str();
    if (ask) dbus_message_append_args(ask.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    auto pid = basic_of<dbus_uint32_t>(walk_->call(std::move(ask)), DBUS_TYPE_UINT32);
    if (!pid || *pid == 0) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
  }

  std::optional<ControlType> control_type() override {
    auto lock = walk_->budget->lock();
    if (!lock || !look()) return std::nullopt;
    if (!role_) return std::nullopt;
    switch (*role_) {
      case ATSPI_ROLE_ENTRY:
      case ATSPI_ROLE_PASSWORD_TEXT:  // an Edit, whose value is never read
        return ControlType::edit;
      case ATSPI_ROLE_TEXT:
        return editable() ? ControlType::edit : ControlType::other;
      default:
        return ControlType::other;
    }
  }

  std::optional<ElementRect> rectangle() override {
    auto lock = walk_->budget->lock();
    if (!lock) return std::nullopt;
    Message ask = method_call(object_, "org.a11y.atspi.Component", "GetExtents");
    const dbus_uint32_t screen = ATSPI_COORD_TYPE_SCREEN;
    if (ask) dbus_message_append_args(ask.get(), DBUS_TYPE_UINT32, &screen, DBUS_TYPE_INVALID);
    Message reply = walk_->call(std::move(ask));
    DBusMessageIter iter;
    if (!first_value(reply, iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRUCT) return std::nullopt;
    DBusMessageIter fields;
    dbus_message_iter_recurse(&iter, &fields);
    std::array<dbus_int32_t, 4> v{};
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_INT32) return std::nullopt;
      dbus_message_iter_get_basic(&fields, &v[i]);
      dbus_message_iter_next(&fields);
    }
    return ElementRect{v[0], v[1], clamp32(std::int64_t{v[0]} + v[2]), clamp32(std::int64_t{v[1]} + v[3])};
  }

  std::optional<std::string> value() override {
    auto lock = walk_->budget->lock();
    if (!lock || !look() || !role_ || *role_ == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    auto count = basic_of<dbus_int32_t>(walk_->call(property_call(object_, "org.a11y.atspi.Text", "CharacterCount")),
                                        DBUS_TYPE_INT32);
    if (!count) return std::nullopt;
    Message ask = method_call(object_, "org.a11y.atspi.Text", "GetText");
    const dbus_int32_t start = 0, end = *count;
    if (ask) dbus_message_append_args(ask.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
    auto text = basic_of<const char*>(walk_->call(std::move(ask)), DBUS_TYPE_STRING);
    if (!text) return std::nullopt;
    return lossy_utf8(*text);
  }

  std::unique_ptr<AccessibleElement> first_child() override {
    auto lock = walk_->budget->lock();
    if (!lock || !look() || !children()) return nullptr;
    if (children_->empty()) return nullptr;
    return std::make_unique<BusElement>(walk_, children_->front(), children_, 0);
  }

  std::unique_ptr<AccessibleElement> next_sibling() override {
    if (!siblings_ || index_ + 1 >= siblings_->size()) return nullptr;
    return std::make_unique<BusElement>(walk_, (*siblings_)[index_ + 1], siblings_, index_ + 1);
  }

 private:
  // The role and the number of children, asked together once.
  bool look() {
    if (looked_) return true;
    if (walk_->budget->expired()) return false;
    std::vector<Message> asks;
    asks.push_back(method_call(object_, kAccessible, "GetRole"));
    asks.push_back(property_call(object_, kAccessible, "ChildCount"));
    auto replies = walk_->exchange(std::move(asks));
    if (auto role = basic_of<dbus_uint32_t>(replies[0], DBUS_TYPE_UINT32)) role_ = static_cast<AtspiRole>(*role);
    child_count_ = basic_of<dbus_int32_t>(replies[1], DBUS_TYPE_INT32).value_or(0);
    looked_ = true;
    return true;
  }

  // All the children in one answer; past a thousand, the first thousand
  // asked for at once.
  bool children() {
    if (children_) return true;
    if (walk_->budget->expired()) return false;
    std::vector<ObjectRef> refs;
    if (child_count_ > 0 && child_count_ <= kMostChildren) {
      refs = refs_of(walk_->call(method_call(object_, kAccessible, "GetChildren")));
    } else if (child_count_ > kMostChildren) {
      std::vector<Message> asks;
      for (dbus_int32_t i = 0; i < kMostChildren; ++i) {
        Message ask = method_call(object_, kAccessible, "GetChildAtIndex");
        if (ask) dbus_message_append_args(ask.get(), DBUS_TYPE_INT32, &i, DBUS_TYPE_INVALID);
        asks.push_back(std::move(ask));
      }
      for (auto& reply : walk_->exchange(std::move(asks))) {
        DBusMessageIter iter;
        if (!first_value(reply, iter)) continue;
        if (auto ref = ref_from(iter)) refs.push_back(std::move(*ref));
      }
    }
    children_ = std::make_shared<const std::vector<ObjectRef>>(std::move(refs));
    return true;
  }

  bool editable() {
    Message reply = walk_->call(method_call(object_, kAccessible, "GetState"));
    DBusMessageIter iter;
    if (!first_value(reply, iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY) return false;
    DBusMessageIter words;
    dbus_message_iter_recurse(&iter, &words);
    std::array<dbus_uint32_t, 2> bits{};
    for (auto& word : bits) {
      if (dbus_message_iter_get_arg_type(&words) != DBUS_TYPE_UINT32) return false;
      dbus_message_iter_get_basic(&words, &word);
      dbus_message_iter_next(&words);
    }
    const unsigned state = ATSPI_STATE_EDITABLE;
    return (bits[state / 32] >> (state % 32) & 1u) != 0;
  }

  std::shared_ptr<const WalkContext> walk_;
  ObjectRef object_;
  ChildRefs siblings_;  // null for the probe's first element
  std::size_t index_ = 0;
  bool looked_ = false;
  std::optional<AtspiRole> role_;
  dbus_int32_t child_count_ = 0;
  ChildRefs children_;
};

// This program's own window: its process is told by X alone, and nothing of
// it is read through AT-SPI.
class OwnWindowElement final : public AccessibleElement {
 public:
  explicit OwnWindowElement(std::uint32_t pid) : pid_(pid) {}
  std::optional<std::uint32_t> pid() override { return pid_; }
  std::optional<ControlType> control_type() override { return std::nullopt; }
  std::optional<ElementRect> rectangle() override { return std::nullopt; }
  std::optional<std::string> value() override { return std::nullopt; }
  std::unique_ptr<AccessibleElement> first_child() override { return nullptr; }
  std::unique_ptr<AccessibleElement> next_sibling() override { return nullptr; }

 private:
  std::uint32_t pid_;
};

class AtspiProbe final : public AccessibilityProbe {
 public:
  AtspiProbe(std::shared_ptr<X11Inspector> x11, std::shared_ptr<const ProbeBudget> budget)
      : x11_(std::move(x11)), budget_(std::move(budget)) {}

  // The X window under the point gives the program; its frame holding the
  // point, then the element at the point inside it.
  std::unique_ptr<AccessibleElement> element_at(PhysicalPoint point) override {
    auto client = x11_->client_window_at(point);
    if (!client) return nullptr;
    auto pid = x11_->window_pid(*client);
    if (!pid) return nullptr;
    if (*pid == static_cast<std::uint32_t>(::getpid())) return std::make_unique<OwnWindowElement>(*pid);
    const std::string title = x11_->window_title(*client);
    auto lock = budget_->lock();
    if (!lock || !connected()) return nullptr;
    AtspiAccessible* current = frame_of(*pid, title, point);
    for (int hop = 0; current != nullptr && hop < kMaxHops && budget_->step(); ++hop) {
      AtspiComponent* component = atspi_accessible_get_component_iface(current);
      if (component == nullptr || !budget_->step()) {
        if (component != nullptr) g_object_unref(component);
        break;
      }
      GError* error = nullptr;
      AtspiAccessible* inner =
          atspi_component_get_accessible_at_point(component, point.x, point.y, ATSPI_COORD_TYPE_SCREEN, &error);
      g_object_unref(component);
      if (failed(error) || inner == nullptr || inner == current) {
        if (inner != nullptr) g_object_unref(inner);
        break;
      }
      g_object_unref(current);
      current = inner;
    }
    return walk_from(current, *pid);
  }

  // The window's frame: the one named like its title, else the active one,
  // else the first.
  std::unique_ptr<AccessibleElement> element_of_window(WindowId window) override {
    auto pid = x11_->window_pid(window);
    if (!pid) return nullptr;
    const std::string title = x11_->window_title(window);
    auto lock = budget_->lock();
    if (!lock || !connected()) return nullptr;
    return walk_from(frame_of(*pid, title, std::nullopt), *pid);
  }

 private:
  // With the lock held: the bus, set up at the probe's first need of it,
  // so a point over this program's own window makes no AT-SPI call at all.
  bool connected() {
    if (!connected_) connected_ = AtspiBus::instance().ready();
    return connected_;
  }

  // With the lock held: the element the walks start from, for a library
  // object of the process (whose reference this takes).
  std::unique_ptr<AccessibleElement> walk_from(AtspiAccessible* object, std::uint32_t pid) {
    if (object == nullptr) return nullptr;
    const AtspiObject& o = object->parent;
    std::unique_ptr<AccessibleElement> element;
    if (o.app != nullptr && o.app->bus != nullptr && o.app->bus_name != nullptr && o.path != nullptr) {
      auto walk = std::make_shared<const WalkContext>(WalkContext{budget_, o.app->bus, o.app->bus_name, pid});
      element = std::make_unique<BusElement>(walk, ObjectRef{o.app->bus_name, o.path}, nullptr, 0);
    }
    g_object_unref(object);
    return element;
  }

  // With the lock held: the `index`-th child of `parent`, a reference or null.
  AtspiAccessible* child_at(AtspiAccessible* parent, gint index) {
    if (!budget_->step()) return nullptr;
    GError* error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(parent, index, &error);
    if (failed(error) && child != nullptr) {
      g_object_unref(child);
      return nullptr;
    }
    return child;
  }

  gint child_count(AtspiAccessible* parent) {
    if (!budget_->step()) return 0;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(parent, &error);
    return failed(error) ? 0 : count;
  }

  // With the lock held: the application of the process, a reference or null.
  AtspiAccessible* application_of(std::uint32_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) return nullptr;
    AtspiAccessible* found = nullptr;
    const gint count = child_count(desktop);
    for (gint i = 0; i < count && found == nullptr; ++i) {
      AtspiAccessible* app = child_at(desktop, i);
      if (app == nullptr) continue;
      GError* error = nullptr;
      const guint app_pid = budget_->step() ? atspi_accessible_get_process_id(app, &error) : 0;
      if (!failed(error) && app_pid == pid) {
        found = app;
      } else {
        g_object_unref(app);
      }
    }
    g_object_unref(desktop);
    return found;
  }

  // With the lock held: the frame of the process's application named like
  // the window; otherwise, given a point, the first frame that holds it,
  // without one the first active frame, else the first. A reference or null.
  AtspiAccessible* frame_of(std::uint32_t pid, const std::string& title, std::optional<PhysicalPoint> point) {
    AtspiAccessible* app = application_of(pid);
    if (app == nullptr) return nullptr;
    AtspiAccessible* named = nullptr;
    AtspiAccessible* fallback = nullptr;
    bool fallback_active = false;
    const gint count = child_count(app);
    for (gint i = 0; i < count && named == nullptr; ++i) {
      AtspiAccessible* frame = child_at(app, i);
      if (frame == nullptr) continue;
      if (point) {
        auto rect = extents_of(frame, *budget_);
        if (!rect || point->x < rect->left || point->x >= rect->right || point->y < rect->top ||
            point->y >= rect->bottom) {
          g_object_unref(frame);
          continue;
        }
      }
      GError* error = nullptr;
      const std::string name = budget_->step() ? take_text(atspi_accessible_get_name(frame, &error)) : std::string();
      if (!failed(error) && name == title) {
        named = frame;
      } else if (fallback == nullptr) {
        fallback = frame;
        fallback_active = !point && budget_->step() && has_state(frame, ATSPI_STATE_ACTIVE);
      } else if (!point && !fallback_active && budget_->step() && has_state(frame, ATSPI_STATE_ACTIVE)) {
        g_object_unref(fallback);
        fallback = frame;
        fallback_active = true;
      } else {
        g_object_unref(frame);
      }
    }
    g_object_unref(app);
    if (named == nullptr) return fallback;
    if (fallback != nullptr) g_object_unref(fallback);
    return named;
  }

  std::shared_ptr<X11Inspector> x11_;
  std::shared_ptr<const ProbeBudget> budget_;
  bool connected_ = false;
};

class AtspiAccessibility final : public AccessibilityFacility {
 public:
  explicit AtspiAccessibility(std::shared_ptr<X11Inspector> x11) : x11_(std::move(x11)) {}

  // The bus is reached at the probe's first need: a bus that cannot be
  // reached answers null there.
  std::unique_ptr<AccessibilityProbe> begin_probe() override {
    return std::make_unique<AtspiProbe>(x11_, std::make_shared<const ProbeBudget>());
  }

 private:
  std::shared_ptr<X11Inspector> x11_;
};

}  // namespace

std::shared_ptr<AccessibilityFacility> make_atspi_accessibility(std::shared_ptr<X11Inspector> x11) {
  return std::make_shared<AtspiAccessibility>(std::move(x11));
}

}  // namespace velko
