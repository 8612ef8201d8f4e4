// The page bridge: one call from a page, and the framework's own
// "module|command" rows, decoded by the same table machinery as the
// program's commands.

#include <fmt/format.h>
#include <QtGlobal>
#include <exception>

#include "dispatch/dispatcher.hpp"
#include "framework/bridge_params.hpp"
#include "framework/qt_application.hpp"

namespace velko {

namespace {

Record geometry_record(PhysicalPoint point) {
  Record r = Record::object();
  r["x"] = point.x;
  r["y"] = point.y;
  return r;
}

Record geometry_record(PhysicalSize size) {
  Record r = Record::object();
  r["width"] = size.width;
  r["height"] = size.height;
  return r;
}

// A window's point or size as its record, or the reason there is none.
template <class T>
std::expected<Record, std::string> geometry_answer(const std::expected<T, std::string>& value) {
  // The overload of geometry_record follows T: a PhysicalPoint gives `x` and `y`, a PhysicalSize
  // gives `width` and `height`. An error text passes through unchanged.
  if (!value) return std::unexpected(value.error());
  return geometry_record(*value);
}

// With no monitors the answer is an empty list, not null, because the record starts as an array.
Record monitors_record(const std::vector<MonitorInfo>& monitors) {
  Record list = Record::array();
  for (const MonitorInfo& monitor : monitors) {
    Record r = Record::object();
    r["name"] = monitor.name;
    r["position"] = geometry_record(monitor.position);
    r["size"] = geometry_record(monitor.size);
    r["scaleFactor"] = monitor.scale;
    list.push_back(std::move(r));
  }
  return list;
}

// The calling window, for the rows that act on it; rejects once it has gone.
struct Caller {
  QtApplication* app;
  using Slot = std::shared_ptr<QtWindow>;
  // Looks the window up by label on each call instead of keeping a pointer, since it may close
  // between calls. A QtWindow can be found with its widget already gone, so both are checked; the
  // workers then use widget() without a test of their own.
  std::expected<Slot, std::string> decode(const Invocation& in) const {
    auto window = app->find(in.call.window);
    if (!window || !window->widget()) return std::unexpected(window_gone(in.call.window));
    return window;
  }
  static QtWindow& pass(Slot& slot) { return *slot; }
};

}  // namespace

// Builds the responder first, so that even a parse failure can be answered through it, then picks
// the table by the form of the name: with a bar the framework's rows, otherwise the program's
// commands.
void QtApplication::handle_call(WebWindow& window, std::string id, std::string name, std::string arguments) {
  QPointer<WebWindow> caller = &window;
  const std::uint64_t document = window.document();
  QtExecutor* executor = &executor_;
  // An answer may come long after this function has returned, so the lambda holds its own copies
  // of the id and document number, and a QPointer that turns null once the window is destroyed.
  Responder responder([caller, document, executor, id](bool resolved, std::string json) {
    auto deliver = [caller, document, id, resolved, json = std::move(json)]() {
      // A reloaded page numbers its calls from 1 again: an answer for the
      // document before it would settle one of its own calls.
      if (caller && caller->document() == document)
        Q_EMIT caller->bridge()->reply(QString::fromStdString(id), resolved, QString::fromStdString(json));
    };
    // Answers reach the page on the UI thread, whichever thread made them.
    if (executor->on_ui_thread())
      deliver();
    else
      executor->post(std::move(deliver));
  });

  auto parsed = parse_record(arguments);
  if (!parsed) return responder.reject_text(parsed.error());
  // Arguments that are valid JSON but no object, such as `[1,2]`, become an empty object, so a row
  // finds its members missing instead of meeting another shape.
  Record args = parsed->is_object() ? *parsed : Record::object();
  // `name` is copied, not moved: the views `module` and `command` and the not-found text still
  // read it after `call` has been moved away. The responder is copied too, for the rejections
  // below.
  CommandCall call{name, std::move(args), false, window.label(), responder};

  // "window|show" has its bar at 6, giving module "window" and command "show". Only the first bar
  // splits; a later one stays in the command.
  if (std::size_t bar = name.find('|'); bar != std::string::npos) {
    std::string_view module = std::string_view(name).substr(0, bar);
    std::string_view command = std::string_view(name).substr(bar + 1);
    // The grant is tested before the row is sought, so a name without a grant is "not allowed"
    // even when no such row exists.
    if (!context_.is_granted(window.label(), module, command))
      return responder.reject_text(fmt::format("{}.{} not allowed", module, command));
    try {
      // Every framework row is synchronous, so it runs here on the UI thread.
      if (!dispatch_command(framework_rows_, *this, std::move(call)))
        responder.reject_text(fmt::format("{}.{} is not implemented", module, command));
    } catch (const std::exception& fault) {
      responder.reject_text(fault.what());
    }
    // A name with a bar ends here whatever came of it, so it never falls through to the program's
    // commands.
    return;
  }
  if (commands_ == nullptr || !dispatch_command(*commands_, *this, std::move(call)))
    responder.reject_text(command_not_found_text(name));
}

// Each row lists its decoders in the order of its worker's parameters. Many workers capture
// `this`, so the application must stay at its address for as long as the table is used.
void QtApplication::add_core_rows() {
  CommandTable& rows = framework_rows_;
  const Caller caller{this};

  // A payload of null arrives as the text "null", while an absent one arrives as an empty
  // optional, so the two stay distinct up to emit().
  rows.add(
      "event|emit", Mode::sync,
      [this](std::string event, std::optional<std::string> payload) { return emit(event, std::move(payload)); },
      bridge::Text{"event"}, bridge::Payload{});
  // `event` is read first, so a call missing both names it.
  rows.add(
      "event|emit_to", Mode::sync,
      [this](std::string event, std::string target, std::optional<std::string> payload) {
        return emit_to(target, event, std::move(payload));
      },
      bridge::Text{"event"}, bridge::Text{"target"}, bridge::Payload{});
  rows.add(
      "event|listen", Mode::sync,
      [this](std::string event, QtWindow& window) { return listen_page(*window.widget(), std::move(event)); },
      bridge::Text{"event"}, caller);
  // An id that is absent or no unsigned integer decodes to an empty optional, and the worker then
  // does nothing instead of failing.
  rows.add(
      "event|unlisten", Mode::sync,
      [this](std::optional<std::uint64_t> id, QtWindow& window) {
        if (id) unlisten_page(*window.widget(), *id);
      },
      bridge::ListenerId{}, caller);

  // Every window row acts for the calling window and fails once it has gone.
  auto window_row = [&](std::string command, auto worker, auto... more) {
    // `caller` comes first, so a worker takes the window as its first parameter and whatever
    // `more` decodes after it. The helper itself holds references to locals and must not outlive
    // this function; the rows get copies.
    rows.add("window|" + command, Mode::sync, std::move(worker), caller, more...);
  };
  window_row("show", [](QtWindow& w) { return w.show(); });
  window_row("hide", [](QtWindow& w) { return w.hide(); });
  window_row("close", [](QtWindow& w) { return w.close(); });
  window_row("set_focus", [](QtWindow& w) { return w.set_focus(); });
  window_row("start_dragging", [](QtWindow& w) { return w.start_dragging(); });
  window_row("is_visible", [](QtWindow& w) { return w.is_visible(); });
  window_row("scale_factor", [](QtWindow& w) { return w.scale_factor(); });
  window_row("title", [](QtWindow& w) { return w.widget()->windowTitle().toStdString(); });
  window_row(
      "set_position", [](QtWindow& w, PhysicalPoint position) { return w.set_position(position); }, bridge::Position{});
  window_row("inner_position", [](QtWindow& w) { return geometry_answer(w.inner_position()); });
  window_row("outer_position", [](QtWindow& w) { return geometry_answer(w.outer_position()); });
  window_row("inner_size", [](QtWindow& w) { return geometry_answer(w.inner_size()); });
  window_row("outer_size", [](QtWindow& w) { return geometry_answer(w.outer_size()); });
  // The window is not used, but taking it still makes the row fail once the caller has gone, like
  // its neighbours.
  window_row("cursor_position", [this](QtWindow&) -> std::expected<Record, std::string> {
    auto cursor = cursor_position();
    if (!cursor) return std::unexpected(std::string("the cursor position is unknown"));
    return geometry_record(*cursor);
  });
  window_row("available_monitors", [this](QtWindow&) { return monitors_record(monitors()); });

  // The app rows take no window, so they do not depend on the caller still being there. The
  // context is read at the time of the call, not when the row is added.
  rows.add("app|version", Mode::sync, [this] { return context_.version_text; });
  rows.add("app|name", Mode::sync, [this] { return context_.product_name; });
  rows.add("app|identifier", Mode::sync, [this] { return context_.identifier; });
  // qVersion() names the Qt library loaded at run time, which can differ from the one compiled
  // against.
  rows.add("app|framework_version", Mode::sync, [] { return std::string(qVersion()); });
}

// Rows exist only for services passed in here; a granted call to a service that was not added is
// answered "is not implemented".
void QtApplication::add_service_rows(FrameworkService service) {
  CommandTable& rows = framework_rows_;
  switch (service) {
    case FrameworkService::autostart:
      rows.add("autostart|enable", Mode::sync, [this] { return enable_autostart(); });
      rows.add("autostart|disable", Mode::sync, [this] { return disable_autostart(); });
      rows.add("autostart|is_enabled", Mode::sync, [this] { return autostart_enabled(); });
      break;
    case FrameworkService::process:
      rows.add(
          "process|exit", Mode::sync, [this](int code) { exit(code); }, bridge::ExitCode{});
      // The page hears back before the lock is released and the new copy starts.
      rows.add(
          "process|restart", Mode::sync,
          [this](const Responder& responder) {
            // Framework rows run on the UI thread, so the responder emits this reply at once
            // instead of posting it behind the restart.
            responder.resolve("null");
            restart();
            return Deferred{};
          },
          injected::responder);
      break;
    case FrameworkService::updater:
      rows.add(
          "updater|check", Mode::sync,
          [this](const Responder& responder) {
            // The callback keeps its own copy of the responder, because the worker may have
            // returned by the time the result arrives; Deferred{} stands in for a result until
            // then.
            updater_->check([responder](std::expected<std::optional<UpdateOffer>, std::string> result) {
              send_reply(responder, result);
            });
            return Deferred{};
          },
          injected::responder);
      // Both rows share one worker and differ only in the flag, which is captured by value so that
      // each row keeps its own.
      for (bool then_install : {false, true}) {
        rows.add(
            then_install ? "updater|download_and_install" : "updater|download", Mode::sync,
            [this, then_install](const Responder& responder, std::string label) {
              download_update(responder, std::move(label), then_install);
              return Deferred{};
            },
            injected::responder, bridge::CallerLabel{});
      }
      rows.add("updater|install", Mode::sync, [this] { return updater_->install(); });
      break;
    case FrameworkService::single_instance:
    case FrameworkService::deep_links:
    case FrameworkService::global_shortcuts:
      break;  // nothing a page calls
  }
}

// Progress goes to the calling window only, as "updater://download-progress".
void QtApplication::download_update(const Responder& responder, std::string label, bool then_install) {
  // The label is a copy of the caller's name, not a window, so a download goes on when that window
  // closes.
  auto progress = [this, label = std::move(label)](std::uint64_t received, std::optional<std::uint64_t> total) {
    Record payload = Record::object();
    payload["received"] = received;
    // An unknown total is sent as null, not left out: 4096 bytes of an unknown length give
    // {"received":4096,"total":null}.
    payload["total"] = total ? Record(*total) : Record();
    (void)emit_to(label, "updater://download-progress", to_compact(payload));
  };
  // Each path through this callback settles the call once: a failed download rejects, a plain one
  // resolves with null, and otherwise the outcome of install() is the answer.
  updater_->download(progress, [this, responder, then_install](std::expected<void, std::string> done) {
    if (!done) return responder.reject_text(done.error());
    if (then_install) return send_reply(responder, updater_->install());
    responder.resolve("null");
  });
}

// No total is stored: the counts are summed afresh over the windows live_windows() gives now, so a
// window no longer among them takes its count along.
std::size_t QtApplication::refused_calls() {
  std::size_t total = 0;
  for (WebWindow* widget : live_windows()) total += widget->bridge()->refused_calls();
  return total;
}

std::size_t refused_bridge_calls(Application& application) { return impl(application).refused_calls(); }

}  // namespace velko
