// A test page served from an asset table drives the bridge: round trips,
// rejections, grants, a sub-frame's attempt and events between windows.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/application.hpp"
#include "framework/test_support.hpp"

namespace velko {
AssetTable framework_test_pages();
}

namespace velko {
namespace {

// One call of the record command. The window text is what the page calls itself, which need not be
// its window label.
struct Recorded {
  std::string window;
  std::string name;
  Json payload;
};

std::string text_of(const Json& value) { return value.dump(); }

// The pages do the work and report through the record command; its handler sends the events and
// ends the loop once the last expected reports are in. The checks on the results run after the
// loop, on what was collected. The overlay window comes from the context, whose windows are kept
// here, and setup adds the other one.
TEST(FrameworkPage, BridgeGrantsSubFramesAndEvents) {
  testing_support::prepare_headless_environment();
  testing_support::TemporaryHome home("velko-page");
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  ASSERT_TRUE(context) << context.error();

  // Set in setup and read only from the record handler, while the application is still running.
  Application* running = nullptr;
  std::size_t refused = 0;
  std::vector<Recorded> records;
  int marks = 0;
  bool events_sent = false;
  CommandTable table;
  table.add(
      "echo", Mode::sync, [](Json value) { return value; }, arg<Json>("value"));
  table.add("fail", Mode::sync, []() -> std::expected<void, std::string> { return std::unexpected("no salió"); });
  // Does nothing but count, so a call that slips through from the sub-frame leaves a visible
  // trace.
  table.add("mark", Mode::sync, [&marks]() { ++marks; });
  table.add(
      "record", Mode::sync,
      [&](AppHandle& app, std::string window, std::string name, Json payload) {
        // Stored before counting, so that the counts include the call being handled. Otherwise the
        // second "ready" would not set off the events.
        records.push_back({window, name, payload});
        auto count = [&](std::string_view w, std::string_view n) {
          int total = 0;
          for (const auto& r : records) total += r.window == w && r.name == n;
          return total;
        };
        // Both pages must be listening before anything is sent. The ready counts stay at 1 on
        // later calls, so the flag is what keeps the events from being sent again with each
        // record.
        if (!events_sent && count("overlay", "ready") == 1 && count("second", "ready") == 1) {
          events_sent = true;
          (void)app.emit("ping", R"({"n":1})");
          (void)app.emit_to("settings", "direct", "7");
        }
        // These two reports close the exchange: the direct event reached its window, and the
        // second page's own event reached the overlay. They may come in either order.
        if (count("overlay", "from-second") == 1 && count("second", "direct") == 1) {
          refused = refused_bridge_calls(*running);
          app.exit(0);
        }
      },
      injected::app, arg<std::string>("window"), arg<std::string>("name"), arg<Json>("payload"));

  testing_support::Watchdog watchdog(std::chrono::seconds(90));
  ApplicationBuilder builder;
  AppPaths paths;
  paths.local_data_dir = home.root / "local";
  builder.autostart().paths(paths).commands(&table).setup([&](Application& app) -> Status {
    running = &app;
    // If a report never comes, the loop ends with 5 instead of hanging, and the check for exit
    // code 0 below fails.
    watchdog.arm([handle = &app] { handle->exit(5); });
    // Events are addressed to this window by its label "settings", but its page records itself as
    // "second"; the checks below use that name.
    WindowConfig second;
    second.label = "settings";  // a granted window label
    second.url = "second.html";
    second.visible = false;
    auto created = app.create_window(second);
    if (!created) return std::unexpected(created.error());
    return {};
  });
  static char name[] = "framework_page_test";
  char* argv[] = {name, nullptr};
  auto code = builder.run(std::move(*context), framework_test_pages(), 1, argv);
  watchdog.finish();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);

  std::map<std::string, Json> checks;
  // Should a page report its checks more than once, the last report wins.
  for (const auto& r : records)
    if (r.window == "overlay" && r.name == "checks") checks = r.payload.get<std::map<std::string, Json>>();
  ASSERT_FALSE(checks.empty());

  struct Row {
    const char* check;
    const char* expected;
  };
  // Replies are compared as JSON text, so the echo row also shows that 9007199254740991 comes back
  // as an integer without rounding.
  const std::vector<Row> rows = {
      {"echo", R"({"resolved":{"list":[1,2.5,"tres"],"n":9007199254740991}})"},
      {"fail", R"({"rejected":"no salió"})"},
      {"unknown", R"({"rejected":"Command no_such_command not found"})"},
      {"setSize", R"({"rejected":"window.set_size not allowed"})"},
      {"setIgnore", R"({"rejected":"window.set_ignore_cursor_events not allowed"})"},
      {"shortcut", R"({"rejected":"global-shortcut.register not allowed"})"},
      {"show", R"({"resolved":null})"},
      {"isVisible", R"({"resolved":true})"},
      {"version", R"({"resolved":"0.9.32"})"},
      {"name", R"({"resolved":"Tarvin"})"},
      {"identifier", R"({"resolved":"com.tarvin.app"})"},
      {"notImplemented", R"({"rejected":"menu.new is not implemented"})"},
      {"emitToNothing", R"({"rejected":"missing text argument `event`"})"},
      {"badPosition", R"({"rejected":"set_position needs numbers `x` and `y`"})"},
      // Granted, but served only for the services the builder added.
      {"autostart", R"({"resolved":false})"},
      {"updaterAbsent", R"({"rejected":"updater.check is not implemented"})"},
      {"processAbsent", R"({"rejected":"process.exit is not implemented"})"},
      {"label", R"("overlay")"},
  };
  // Indexing the map creates a null for a check the page did not report. It dumps as "null", which
  // no row expects, so a missing check fails here.
  for (const auto& row : rows) EXPECT_EQ(text_of(checks[row.check]), row.expected) << row.check;
  // Only the fact of a rejection is fixed, not its wording.
  EXPECT_TRUE(checks["badArguments"].contains("rejected"));

  // The scene frame sees no bridge; whatever it sends on the raw channel is refused.
  ASSERT_TRUE(checks["subframe"].is_array());
  ASSERT_FALSE(checks["subframe"].empty());
  EXPECT_EQ(checks["subframe"][0]["bridge"], "undefined");
  EXPECT_EQ(marks, 0);
  // More than one entry means the frame got as far as sending. With a single entry there were no
  // attempts to count, so the number of refusals is left unchecked.
  if (checks["subframe"].size() > 1) {
    EXPECT_EQ(refused, 2u);  // the frame reached the raw channel
  }

  // Gathers the payloads in order of arrival, so comparing with a one-element list also catches an
  // event delivered twice.
  auto received = [&](std::string_view window, std::string_view event) {
    std::vector<std::string> payloads;
    for (const auto& r : records)
      if (r.window == window && r.name == event) payloads.push_back(r.payload.dump());
    return payloads;
  };
  EXPECT_EQ(received("overlay", "ping"), std::vector<std::string>{R"({"n":1})"});
  EXPECT_EQ(received("second", "ping"), std::vector<std::string>{R"({"n":1})"});
  EXPECT_EQ(received("second", "direct"), std::vector<std::string>{"7"});
  EXPECT_TRUE(received("overlay", "direct").empty());
  // The second page sends back the ping payload it saw, which shows that it heard the event before
  // sending its own.
  EXPECT_EQ(received("overlay", "from-second"), std::vector<std::string>{R"({"seen":{"n":1}})"});
}

}  // namespace
}  // namespace velko
