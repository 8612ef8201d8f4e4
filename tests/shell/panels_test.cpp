// The settings panel's placement and toggling, the onboarding window, and
// the tray menu and colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/settings.hpp"
#include "shell/panels.hpp"
#include "shell/shell_fixture.hpp"
#include "shell/tray_menu.hpp"

namespace velko {
namespace {

// The log lines from index `from` on. Tests note the log's size before a step and so see only what
// that step added; `from` must not exceed the size.
std::vector<std::string> since(const std::vector<std::string>& log, std::size_t from) {
  return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
}

TEST(SettingsPanel, Placement) {
  const MonitorInfo wide{"a", {0, 0}, {1920, 1080}, 1.5};
  const MonitorInfo plain{"a", {0, 0}, {1920, 1080}, 1.0};
  const MonitorInfo second{"b", {1920, 0}, {1920, 1080}, 1.0};
  const MonitorInfo short_right{"b", {1920, 0}, {1280, 720}, 1.0};
  struct Case {
    std::string name;
    std::vector<MonitorInfo> monitors;
    std::optional<PhysicalPoint> cursor;
    std::optional<PhysicalPoint> expected;  // none: not moved
  };
  // The cursor picks the monitor that contains it. The point 2000, 900 lies within the second
  // monitor's width but below its 720 rows, so it is on none, and the first monitor in the list is
  // used, as when the cursor cannot be read.
  const std::vector<Case> cases{
      {"scale 1.5", {wide}, PhysicalPoint{100, 100}, PhysicalPoint{360, 0}},
      {"scale 1.0", {plain}, PhysicalPoint{100, 100}, PhysicalPoint{560, 0}},
      {"second monitor", {plain, second}, PhysicalPoint{2000, 500}, PhysicalPoint{2480, 0}},
      {"between monitors of different heights", {wide, short_right}, PhysicalPoint{2000, 900}, PhysicalPoint{360, 0}},
      {"cursor unreadable", {wide, second}, std::nullopt, PhysicalPoint{360, 0}},
      {"no monitor at all", {}, PhysicalPoint{5, 5}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessApp app(AppPaths{});
    app.memory_windows().set_monitors(c.monitors);
    app.memory_windows().set_cursor(c.cursor);
    // A start position that no case computes, so a window that was not moved can be told from one
    // that was. It must still be shown and focused.
    app.memory_windows().add_window("settings", MemoryWindowState{.position = {-7, -7}});
    show_settings_panel(app, *app.windows().window("settings"));
    auto state = app.memory_windows().state("settings");
    EXPECT_EQ(state->position, c.expected.value_or(PhysicalPoint{-7, -7}));
    EXPECT_TRUE(state->visible);
    EXPECT_TRUE(state->focused);
  }
}

// Calls the arithmetic directly, without windows, for values a normal monitor does not give.
TEST(SettingsPanel, PositionArithmeticEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    MonitorArea monitor;
    PhysicalPoint expected;
  };
  // A negative origin is simply added: at 1.25 the panel takes 1000 pixels, so x is -1920 + 460. A
  // scale that is not a number gives the monitor's left edge. In the last case the origin plus
  // 1600 would pass the largest 32-bit value, and the result stops at that value.
  const std::vector<Case> cases{
      {{1.25, -1920, 100, 1920, 1080}, {-1920 + 460, 100}},
      {{2.0, 0, 0, 1280, 800}, {-160, 0}},  // a panel wider than the monitor starts left of it
      {{nan, 50, 0, 1920, 1080}, {50, 0}},
      {{1.0, 0, 0, 801, 600}, {1, 0}},  // half a pixel rounds away from zero
      {{1.0, std::numeric_limits<std::int32_t>::max() - 10, 0, 4000, 10},
       {std::numeric_limits<std::int32_t>::max(), 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monitor.x);
    EXPECT_EQ(settings_panel_position(c.monitor), c.expected);
  }
}

TEST(SettingsPanel, TogglesAndRebuilds) {
  HeadlessApp app(AppPaths{});
  // Preparing twice must build a single window, hidden and without any event, ready for the first
  // opening.
  prepare_settings_window(app);
  prepare_settings_window(app);
  ASSERT_EQ(app.memory_windows().created().size(), 1u);
  // A copy, because it is compared again after the window has been destroyed and rebuilt.
  const WindowConfig built = app.memory_windows().created()[0];
  EXPECT_EQ(built.title, "Configuración · Velko v0.9.32");
  EXPECT_EQ(built.url, "settings.html");
  EXPECT_FALSE(built.visible);
  EXPECT_TRUE(built.transparent && built.always_on_top && built.skip_taskbar);
  EXPECT_FALSE(built.decorations || built.resizable || built.shadow || built.center);
  EXPECT_EQ(app.events().size(), 0u);

  // The same call opens and closes: the first sends panel-open and shows the window, the second
  // sends panel-close and must not show it again.
  open_settings_panel(app);
  open_settings_panel(app);
  EXPECT_EQ(testing::event_lines(app), (std::vector<std::string>{"* panel-open", "* panel-close"}));
  auto shows = app.memory_windows().log();
  EXPECT_EQ(std::count(shows.begin(), shows.end(), "settings show"), 1);

  // Destroyed: the next call builds it again with the same options and shows it.
  app.memory_windows().remove_window("settings");
  open_settings_panel(app);
  ASSERT_EQ(app.memory_windows().created().size(), 2u);
  EXPECT_EQ(app.memory_windows().created()[1].title, built.title);
  EXPECT_TRUE(app.memory_windows().state("settings")->visible);
  EXPECT_EQ(testing::event_lines(app).back(), "* panel-open");
}

// The order matters because a window shown before it is protected could appear in a recording for
// a moment.
TEST(SettingsPanel, ExcludedFromCaptureBeforeItIsShown) {
  HeadlessApp app(AppPaths{});
  Settings settings = default_settings();
  settings.show_in_recordings = false;
  // The settings must be in place before the panel is opened, since show_in_recordings being false
  // is what asks for the protection.
  app.states().manage(std::make_shared<SettingsState>(settings));
  app.memory_windows().fail_operation("settings", "set_position", "no");  // a refused move changes nothing
  open_settings_panel(app);
  auto log = app.memory_windows().log();
  auto protect = std::find(log.begin(), log.end(), "settings content_protection true");
  auto show = std::find(log.begin(), log.end(), "settings show");
  ASSERT_NE(protect, log.end());
  // Compares places in the log. Were the show line missing, `show` would be the end and this would
  // still hold; the visibility check below covers that.
  EXPECT_LT(protect, show);
  EXPECT_TRUE(app.memory_windows().state("settings")->visible);
}

// Unlike the settings panel, this window is built visible and centred, so the first call needs no
// show of its own.
TEST(Onboarding, BuiltOnceThenBroughtToFront) {
  HeadlessApp app(AppPaths{});
  open_onboarding(app);
  ASSERT_EQ(app.memory_windows().created().size(), 1u);
  const WindowConfig built = app.memory_windows().created()[0];
  EXPECT_EQ(built.title, "Bienvenida · Velko");
  EXPECT_EQ(built.url, "onboarding.html");
  EXPECT_EQ(built.width, 600);
  EXPECT_EQ(built.height, 640);
  EXPECT_TRUE(built.visible && built.center && built.always_on_top && built.transparent);
  EXPECT_FALSE(built.skip_taskbar || built.decorations || built.resizable || built.shadow);
  // Taken after the first call, so the comparison below holds the second call's operations alone:
  // show, then focus, and no new window.
  const auto before = app.memory_windows().log().size();
  open_onboarding(app);
  EXPECT_EQ(app.memory_windows().created().size(), 1u);
  EXPECT_EQ(since(app.memory_windows().log(), before),
            (std::vector<std::string>{"onboarding show", "onboarding set_focus"}));
}

// Each test gets a fresh application with an overlay window, which the report entry shows, and a
// known icon to compare with. The tray itself is not built here, since some tests need it missing.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    app_.memory_windows().add_window("overlay");
    app_.memory_tray().set_default_icon(testing::small_icon());
  }
  HeadlessApp app_{AppPaths{}};
};

TEST_F(TrayTest, MenuAndItsEvents) {
  ASSERT_TRUE(build_tray(app_));
  auto options = app_.memory_tray().options("main");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->tooltip, "Velko v0.9.32");
  EXPECT_EQ(options->icon, testing::small_icon());
  EXPECT_EQ(options->menu, (std::vector<TrayMenuItem>{{"settings", "Configuración…", true},
                                                      {"report", "Reportar un problema…", true},
                                                      {"version", "Versión 0.9.32", false},
                                                      {"quit", "Salir", true}}));

  // The version entry is disabled, so choosing it is refused and no event is sent.
  EXPECT_FALSE(app_.memory_tray().choose("main", "version"));
  EXPECT_TRUE(app_.events().empty());

  const auto before = app_.memory_windows().log().size();
  EXPECT_TRUE(app_.memory_tray().choose("main", "report"));
  EXPECT_EQ(since(app_.memory_windows().log(), before), (std::vector<std::string>{"overlay show"}));
  EXPECT_EQ(testing::event_lines(app_), (std::vector<std::string>{"* report-problem"}));

  EXPECT_TRUE(app_.memory_tray().choose("main", "settings"));
  EXPECT_EQ(testing::event_lines(app_).back(), "* panel-open");
  // Goes straight to the handler, because no menu entry has this id. The count stays at the two
  // events from report and settings, and the application is not asked to exit.
  on_tray_menu_event(app_, "unknown");
  EXPECT_EQ(app_.events().size(), 2u);
  EXPECT_FALSE(app_.exit_code());

  EXPECT_TRUE(app_.memory_tray().choose("main", "quit"));
  EXPECT_EQ(app_.exit_code(), 0);
}

// The handler is called without a tray or an overlay: a missing window must not hold back the
// report.
TEST_F(TrayTest, ReportWithoutOverlayStillSendsTheEvent) {
  app_.memory_windows().remove_window("overlay");
  on_tray_menu_event(app_, "report");
  EXPECT_EQ(testing::event_lines(app_), (std::vector<std::string>{"* report-problem"}));
}

// Most cases break more than one condition, so each error also shows which check comes first: the
// colour's length, its digits, the icon, the tray, and last the tray's own refusal. "#fff" without
// an icon reports the colour, not the icon.
TEST_F(TrayTest, ColourErrorsInTheirOrder) {
  struct Case {
    std::string color;
    std::function<void(HeadlessApp&)> arrange;
    std::string error;
  };
  const auto no_icon = [](HeadlessApp& a) { a.memory_tray().set_default_icon(std::nullopt); };
  const auto built = [](HeadlessApp& a) { ASSERT_TRUE(build_tray(a)); };
  const std::vector<Case> cases{
      {"#fff", no_icon, "color inválido"},
      {"#1f6fe00", no_icon, "color inválido"},
      {"zz6fe0", no_icon, "invalid digit found in string"},
      {"#1f6fe0", no_icon, "falta el ícono"},
      {"#1f6fe0", [](HeadlessApp&) {}, "sin bandeja"},
      {"#1f6fe0",
       [&](HeadlessApp& a) {
         built(a);
         a.memory_tray().fail_with("icon refused");
       },
       "icon refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color + " " + c.error);
    // Each case uses its own application instead of the fixture's, so a tray built or an icon
    // removed in one does not reach the next. The icon is set before `arrange`, which may take it
    // away again.
    HeadlessApp app(AppPaths{});
    app.memory_tray().set_default_icon(testing::small_icon());
    c.arrange(app);
    auto answer = set_tray_color(app, c.color);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(TrayTest, ColourRecoloursTheIcon) {
  ASSERT_TRUE(build_tray(app_));
  ASSERT_TRUE(set_tray_color(app_, "##ef4444"));
  // ef4444 is 239, 68, 68. Only the coloured pixel changes; the white one keeps its colour and its
  // alpha of 128. The doubled # in the input is accepted.
  EXPECT_EQ(app_.memory_tray().options("main")->icon, (RgbaImage{2, 1, {239, 68, 68, 0xff, 255, 255, 255, 128}}));
  ASSERT_TRUE(set_tray_color(app_, "1f6fe0"));  // always from the application's own icon
  EXPECT_EQ(app_.memory_tray().options("main")->icon, testing::small_icon());
}

}  // namespace
}  // namespace velko
