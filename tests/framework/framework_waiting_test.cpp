// A hidden window made with `page_when_needed` builds its page only when it
// is shown, and its page hears the latest of each event sent to it before,
// once it listens.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/test_support.hpp"

namespace velko {
AssetTable framework_test_pages();
}

namespace velko {
namespace {

TEST(FrameworkWaitingWindow, BuildsItsPageWhenShownAndKeepsEventsForIt) {
  testing_support::prepare_headless_environment();
  testing_support::TemporaryHome home("velko-waiting");
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  ASSERT_TRUE(context) << context.error();
  context->windows.clear();

  bool shown = false;
  std::optional<bool> loaded_after_show;
  std::vector<std::string> heard;
  std::shared_ptr<Window> waiting;
  CommandTable table;
  table.add(
      "record", Mode::sync,
      [&](AppHandle& app, std::string window, std::string name, Json payload) {
        // The ordinary hidden window's page is ready: a page built at once
        // would have been loading as long.
        if (window == "overlay" && name == "ready" && !shown) {
          (void)app.emit("ping", "2");
          (void)app.emit("unheard", "4");
          (void)waiting->set_content_protected(true);
          shown = true;
          (void)waiting->show();
        }
        if (window != "second") return;
        if (!loaded_after_show) loaded_after_show = shown;
        heard.push_back(name + " " + payload.dump());
        if (name == "ready") (void)app.emit("ping", "5");
        if (name == "ping" && payload == 5) app.exit(0);
      },
      injected::app, arg<std::string>("window"), arg<std::string>("name"), arg<Json>("payload"));
  // The ordinary window's page asks for this one among its checks.
  table.add(
      "echo", Mode::sync, [](Json value) { return value; }, arg<Json>("value"));

  testing_support::Watchdog watchdog(std::chrono::seconds(90));
  ApplicationBuilder builder;
  AppPaths paths;
  paths.local_data_dir = home.root / "local";
  builder.paths(paths).commands(&table).setup([&](Application& app) -> Status {
    watchdog.arm([handle = &app] { handle->exit(5); });
    WindowConfig later;
    later.label = "settings";
    later.url = "second.html";
    later.visible = false;
    later.page_when_needed = true;
    auto built = app.create_window(later);
    if (!built) return std::unexpected(built.error());
    waiting = *built;
    (void)app.emit("ping", "1");
    (void)app.emit_to("settings", "direct", "3");
    WindowConfig ordinary;
    ordinary.label = "overlay";
    ordinary.url = "index.html";
    ordinary.visible = false;
    if (auto created = app.create_window(ordinary); !created) return std::unexpected(created.error());
    return {};
  });
  static char name[] = "framework_waiting_test";
  char* argv[] = {name, nullptr};
  auto code = builder.run(std::move(*context), framework_test_pages(), 1, argv);
  watchdog.finish();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  EXPECT_EQ(loaded_after_show, std::optional<bool>(true));
  // Kept events come as the page listens, so their order among the page's
  // own calls is the page's.
  std::ranges::sort(heard);
  EXPECT_EQ(heard, (std::vector<std::string>{"direct 3", "ping 2", "ping 5", "ready null"}));
}

}  // namespace
}  // namespace velko
