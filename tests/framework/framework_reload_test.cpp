// A page that reloads starts as a new document: the listeners of the one
// before are gone, and an answer to a call of that one is not taken for the
// new document's call of the same number.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "framework/application.hpp"
#include "framework/test_support.hpp"

namespace velko {
AssetTable framework_test_pages();
}

namespace velko {
namespace {

// The first document leaves a call unanswered and reloads; the second one's call then sets off the
// late answer and the events, and the page records what it received.
TEST(FrameworkReload, TheNewDocumentGetsNeitherOldAnswersNorOldEvents) {
  testing_support::prepare_headless_environment();
  testing_support::TemporaryHome home("velko-reload");
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  ASSERT_TRUE(context) << context.error();
  // Leaves the window made in setup as the only one, so that just its page adds to the load count.
  context->windows.clear();

  int loads = 0;
  std::optional<Responder> held;
  std::optional<Json> recorded;
  CommandTable table;
  // Answers with the new count, 1 for the first document and 2 for the reloaded one, which lets a
  // page tell which it is.
  table.add("load", Mode::sync, [&loads] { return ++loads; });
  table.add("load_seen", Mode::sync, [] {});
  table.add(
      "held", Mode::sync,
      [&held](const Responder& responder) {
        // Kept beyond the call: returning Deferred leaves the call open, to be answered from the
        // handler of "second" after the reload.
        held = responder;
        return Deferred{};
      },
      injected::responder);
  table.add(
      "second", Mode::sync,
      [&held](AppHandle& app) -> std::expected<std::string, std::string> {
        // Guards the use of the empty optional below; the rejection also keeps the recorded answer
        // from being "fresh".
        if (!held) return std::unexpected("the first document's call never came");
        (void)app.emit("old", std::nullopt);
        (void)app.emit("fresh", std::nullopt);
        // The late answer goes out before this call returns its own. A page that matched answers
        // by number alone would take "stale" first.
        held->resolve(R"("stale")");
        return "fresh";
      },
      injected::app);
  table.add(
      "record", Mode::sync,
      [&recorded](AppHandle& app, Json answer, Json events) {
        // Answer and events go into one value, so a single comparison below covers both.
        recorded = Json{{"answer", answer}, {"events", events}};
        app.exit(0);
      },
      injected::app, arg<Json>("answer"), arg<Json>("events"));

  testing_support::Watchdog watchdog(std::chrono::seconds(90));
  ApplicationBuilder builder;
  AppPaths paths;
  paths.local_data_dir = home.root / "local";
  builder.paths(paths).commands(&table).setup([&](Application& app) -> Status {
    watchdog.arm([handle = &app] { handle->exit(5); });
    WindowConfig page;
    page.label = "overlay";
    page.url = "reload.html";
    page.visible = false;
    auto created = app.create_window(page);
    if (!created) return std::unexpected(created.error());
    return {};
  });
  static char name[] = "framework_reload_test";
  char* argv[] = {name, nullptr};
  auto code = builder.run(std::move(*context), framework_test_pages(), 1, argv);
  watchdog.finish();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(*code, 0);
  // Two loads mean exactly one reload. Without it there would be no earlier document whose answers
  // and listeners could leak.
  EXPECT_EQ(loads, 2);
  ASSERT_TRUE(recorded);
  // "old" was emitted before "fresh", so a listener that survived the reload would have had its
  // chance to add to the list.
  EXPECT_EQ(recorded->dump(), R"({"answer":"fresh","events":["fresh"]})");
}

}  // namespace
}  // namespace velko
