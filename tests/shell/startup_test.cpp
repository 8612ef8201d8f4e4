// Start-up order, the start-at-login marker, second launches, deep links and
// the image-argument rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <system_error>

#include "app/settings.hpp"
#include "commands/core_states.hpp"
#include "common/file_io.hpp"
#include "common/json.hpp"
#include "common/shortcut.hpp"
#include "common/stop_request.hpp"
#include "desktop/active_app.hpp"
#include "desktop/click_through.hpp"
#include "platform/sim/desktop_sim.hpp"
#include "platform/sim/registration_sim.hpp"
#include "platform/sim/window_frames_sim.hpp"
#include "shell/fatal_error.hpp"
#include "shell/shell_fixture.hpp"
#include "shell/startup.hpp"
#include "tools/verified_tools.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;
using testing::FakeStartupServices;
using testing::RecordedThreads;

// Member order matters: make_app() runs while app_ is being initialised and reads folder_ and
// clock_, so both must be declared before it. Destruction goes the other way, which drops the
// recorded thread bodies first, then the application, and removes the folder last.
class Startup : public ::testing::Test {
 protected:
  Startup() : app_(make_app()) {}
  // Tests may call this again for a further application. Each has its own windows, tray and
  // states, but all share folder_ and clock_, so files left by one set-up are there for the next.
  std::unique_ptr<HeadlessApp> make_app() {
    auto app = std::make_unique<HeadlessApp>(testing::paths_under(folder_.root()), testing::platform_on(clock_));
    app->memory_windows().add_window("overlay");
    app->memory_tray().set_default_icon(testing::small_icon());
    register_core_states(app->states());
    return app;
  }
  Status set_up() { return setup_app(*app_, services_, testing::recording_runtime(threads_)); }
  std::filesystem::path marker() const { return *app_->paths().config_dir / "inicio-automatico"; }
  // The path must match the config_dir that paths_under builds. Tests call this before set_up(),
  // which registers the shortcuts these settings name.
  void write_settings(const std::string& text) const { folder_.file("config/com.tarvin.app/ajustes.json", text); }

  testing::TemporaryFolder folder_;
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::unique_ptr<HeadlessApp> app_;
  FakeStartupServices services_;
  RecordedThreads threads_;
};

TEST_F(Startup, SetsUpInOrderAndStartsTheThreads) {
  // The flag is process-wide. Clearing it first means the check for true below can only pass if
  // set-up itself turns it on.
  CLICK_THROUGH.store(false);
  ASSERT_TRUE(set_up());
  EXPECT_EQ(services_.log,
            (std::vector<std::string>{"enable autostart", "register schemes", "listen deep-link://new-url"}));
  ASSERT_NE(app_->states().get<SettingsState>(), nullptr);
  EXPECT_TRUE(app_->memory_tray().has_tray("main"));
  auto settings = app_->memory_windows().state("settings");
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->visible);
  EXPECT_TRUE(app_->memory_windows().state("overlay")->ignore_cursor);
  EXPECT_TRUE(CLICK_THROUGH.load());
  // The settings window exists before the overlay is made click-through.
  auto log = app_->memory_windows().log();
  // If "settings create" were missing, find would give end() and the comparison below would fail.
  auto created = std::find(log.begin(), log.end(), "settings create");
  auto ignored = std::find(log.begin(), log.end(), "overlay ignore_cursor true");
  EXPECT_LT(created, ignored);
  // The whole list is compared, so an added, missing or reordered thread fails. There is no
  // "emit_startup_file" because the default arguments hold only the program path.
  EXPECT_EQ(threads_.names(),
            (std::vector<std::string>{"emit_startup_recipes", "register_open_with_entry", "prefetch_tools",
                                      "reapply_click_through", "track_cursor", "watch_ctrl_double_tap",
                                      "poll_active_app", "watch_modifier_combos"}));
  EXPECT_TRUE(threads_.errors.empty());
  // "ctrl+alt" is watched, not registered; the area selection's combination is grabbed.
  EXPECT_EQ(app_->memory_shortcuts().registered(), (std::set<std::string>{"ctrl+shift+KeyA"}));
}

TEST_F(Startup, TheTrackerAndBothWatchersShareOneKeyboardConnection) {
  int opened = 0;
  // The init-capture copies the current opener before the assignment replaces it; reading the
  // member inside the lambda would make it call itself. The recorded bodies are not run here, so
  // the single opening counted happens during set-up.
  app_->platform().open_keyboard = [&opened, open = app_->platform().open_keyboard] {
    ++opened;
    return open();
  };
  ASSERT_TRUE(set_up());
  EXPECT_EQ(opened, 1);
}

TEST_F(Startup, PrefetchStartsAfterTheSettingsWindowAndBeforeClickThrough) {
  std::vector<std::string> windows_then;
  ShellRuntime runtime = testing::recording_runtime(threads_);
  // Wraps the recording spawn to copy the window log at the moment the thread is requested.
  // Looking at the log after set-up would show both window steps and say nothing about their order
  // relative to the thread.
  runtime.spawn = [&, record = runtime.spawn](std::string name, std::function<void()> body) {
    if (name == "prefetch_tools") windows_then = app_->memory_windows().log();
    record(std::move(name), std::move(body));
  };
  // The stand-in tools below hold "x".
  const std::string stand_in = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
  // One digest serves the three tools because the files written below all hold the same default
  // bytes.
  app_->states().manage(std::make_shared<VerifiedTools>(std::map<std::string, std::string, std::less<>>{
      {"ffmpeg", stand_in}, {"onnxruntime", stand_in}, {"fondo", stand_in}}));
  ASSERT_TRUE(setup_app(*app_, services_, runtime));
  EXPECT_NE(std::find(windows_then.begin(), windows_then.end(), "settings create"), windows_then.end());
  EXPECT_EQ(std::find(windows_then.begin(), windows_then.end(), "overlay ignore_cursor true"), windows_then.end());

  // With every tool on disk the thread only sleeps its 45 s.
  for (const char* file :
       {"ffmpeg-8.1-lgpl-linux-x64.bin", "onnxruntime-1.22.0-linux-x64.so", "birefnet-lite-1024.onnx"}) {
    // The files appear only after set-up and before the body runs, so it is the body that finds
    // them on disk.
    folder_.file(std::string("data/com.tarvin.app/herramientas/") + file);
  }
  const auto before = clock_->now();
  // Runs on the test's own thread. The virtual clock jumps instead of waiting, so the 45 s can be
  // compared exactly.
  threads_.body("prefetch_tools")();
  EXPECT_EQ(clock_->now() - before, 45s);
  EXPECT_TRUE(threads_.errors.empty());
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(Startup, APrefetchThreadThatCannotStartIsFatal) {
  ShellRuntime runtime = testing::recording_runtime(threads_);
  // Only this one spawn fails, with the exception type std::thread itself throws when the system
  // cannot provide a thread. Requests under other names are still recorded, so set-up gets as far
  // as the prefetch.
  runtime.spawn = [record = runtime.spawn](std::string name, std::function<void()> body) {
    if (name == "prefetch_tools") throw std::system_error(EAGAIN, std::generic_category(), "thread");
    record(std::move(name), std::move(body));
  };
  // A plain try block instead of EXPECT_THROW, because the message is checked as well as the type.
  try {
    (void)setup_app(*app_, services_, runtime);
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& fault) {
    EXPECT_STREQ(fault.what(), "failed to spawn thread");
  }
}

// Three calls leave two log entries: the first fails and writes no marker, the second succeeds and
// writes it, and the third finds it and does not ask the services again.
TEST_F(Startup, MarkerIsWrittenOnceAndAFailedEnableTriesAgain) {
  services_.autostart_error = "no autostart";
  enable_autostart_once(*app_, services_);
  EXPECT_FALSE(std::filesystem::exists(marker()));
  services_.autostart_error.reset();
  enable_autostart_once(*app_, services_);
  ASSERT_TRUE(std::filesystem::exists(marker()));
  EXPECT_EQ(read_file_bytes(marker()).value_or(""), "ok");
  enable_autostart_once(*app_, services_);
  EXPECT_EQ(services_.log, (std::vector<std::string>{"enable autostart", "enable autostart"}));
}

TEST_F(Startup, ShortcutHeldElsewherePrintsOneLineAndStartUpGoesOn) {
  write_settings(R"({"pushToTalk": "ctrl+KeyK"})");
  // The combination has to be taken before set_up(), which is when registration is attempted.
  app_->memory_shortcuts().hold_elsewhere(*parse_shortcut("ctrl+KeyK"));
  ASSERT_TRUE(set_up());
  ASSERT_EQ(threads_.errors.size(), 1u);
  EXPECT_TRUE(threads_.errors[0].starts_with("no pude registrar un atajo: ")) << threads_.errors[0];
  EXPECT_TRUE(app_->memory_tray().has_tray("main"));
  // The watcher is the last thread set-up requests, so finding it at the end of the list shows
  // that the refusal did not cut the sequence short.
  EXPECT_EQ(threads_.names().back(), "watch_modifier_combos");
}

TEST_F(Startup, FreeShortcutIsRegistered) {
  write_settings(R"({"pushToTalk": "ctrl+KeyK"})");
  ASSERT_TRUE(set_up());
  // Both combinations are grabbed here: the configured push-to-talk, which has a real key unlike
  // the default "ctrl+alt", and the area selection's default.
  EXPECT_EQ(app_->memory_shortcuts().registered(), (std::set<std::string>{"ctrl+KeyK", "ctrl+shift+KeyA"}));
  EXPECT_TRUE(threads_.errors.empty());
}

TEST_F(Startup, AreaSelectionHeldElsewhereIsReportedAndStartUpGoesOn) {
  write_settings(R"({"pushToTalk": "ctrl+KeyK", "selectArea": "ctrl+KeyQ"})");
  app_->memory_shortcuts().hold_elsewhere(*parse_shortcut("ctrl+KeyQ"));
  ASSERT_TRUE(set_up());
  ASSERT_EQ(threads_.errors.size(), 1u);
  EXPECT_EQ(threads_.errors[0], "no pude registrar un atajo: HotKey already registered: ctrl+KeyQ");
  // The refusal of one shortcut leaves the other in place: push-to-talk stays registered although
  // the area selection was turned down.
  EXPECT_EQ(app_->memory_shortcuts().registered(), (std::set<std::string>{"ctrl+KeyK"}));
  EXPECT_EQ(threads_.names().back(), "watch_modifier_combos");
}

TEST_F(Startup, AreaSelectionEqualToPushToTalkIsPushToTalk) {
  write_settings(R"({"pushToTalk": "ctrl+KeyK", "selectArea": "ctrl+KeyK"})");
  ASSERT_TRUE(set_up());
  EXPECT_EQ(app_->memory_shortcuts().registered(), (std::set<std::string>{"ctrl+KeyK"}));
  // A set cannot show a duplicate, so the empty error list is what tells that no second
  // registration of the same combination was refused.
  EXPECT_TRUE(threads_.errors.empty());
}

// Covers both ways set-up can fail. A missing overlay or icon throws FatalError with a fixed
// message, while an operation refused by the window or the tray comes back as an error status.
TEST_F(Startup, FaultsEndTheSetUp) {
  struct Case {
    std::string name;
    std::function<void(HeadlessApp&)> arrange;
    std::string fatal;  // empty: an ordinary set-up error
  };
  const std::vector<Case> cases{
      {"no overlay", [](HeadlessApp& a) { a.memory_windows().remove_window("overlay"); }, "falta la ventana overlay"},
      {"no icon", [](HeadlessApp& a) { a.memory_tray().set_default_icon(std::nullopt); }, "falta el ícono"},
      {"overlay refuses", [](HeadlessApp& a) { a.memory_windows().fail_operation("overlay", "ignore_cursor", "no"); },
       ""},
      {"tray refused", [](HeadlessApp& a) { a.memory_tray().fail_with("no tray host"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application per case keeps one arranged fault from reaching the next; the fixture's
    // own app_ is left unused.
    auto made = make_app();
    HeadlessApp& app = *made;
    c.arrange(app);
    RecordedThreads threads;
    if (c.fatal.empty()) {
      EXPECT_FALSE(setup_app(app, services_, testing::recording_runtime(threads)));
    } else {
      try {
        (void)setup_app(app, services_, testing::recording_runtime(threads));
        ADD_FAILURE() << "no fatal error";
      } catch (const FatalError& fault) {
        // Comparing with a std::string compares the characters, not the pointer that what()
        // returns.
        EXPECT_EQ(fault.what(), c.fatal);
      }
    }
    // Whichever way set-up failed, it stopped before requesting the cursor tracker.
    EXPECT_TRUE(threads.body("track_cursor") == nullptr);
  }
}

TEST_F(Startup, StartupLinksAndImageArriveFourSecondsLater) {
  auto photo = folder_.file("foto.JPG");
  services_.links = std::vector<std::string>{"tarvin://receta/1", "tarvin://receta/2"};
  // Two images are passed, but only the first is expected among the events.
  services_.arguments = {"/usr/bin/tarvin", photo.string(), folder_.file("otra.png").string()};
  ASSERT_TRUE(set_up());
  // The names are asserted before any body is fetched, since calling the empty function returned
  // for an unknown name would throw.
  ASSERT_EQ(threads_.names().at(0), "emit_startup_recipes");
  ASSERT_EQ(threads_.names().at(1), "register_open_with_entry");
  ASSERT_EQ(threads_.names().at(2), "emit_startup_file");
  const auto before = clock_->now();
  // Run ahead of the recipes body although it was requested later. Events are listed in the order
  // the bodies ran, which is why open-file comes first below, followed by one open-recipe for each
  // link.
  threads_.body("emit_startup_file")();
  EXPECT_EQ(clock_->now() - before, 4s);
  threads_.body("emit_startup_recipes")();
  EXPECT_EQ(testing::event_lines(*app_), (std::vector<std::string>{"overlay open-file " + Json(photo.string()).dump(),
                                                                   "overlay open-recipe \"tarvin://receta/1\"",
                                                                   "overlay open-recipe \"tarvin://receta/2\""}));
}

TEST_F(Startup, ImageOpenerRegistersOnItsOwnThread) {
  app_->mutable_paths().executable = "/opt/tarvin/tarvin";
  ASSERT_TRUE(set_up());
  auto& registration = dynamic_cast<MemoryRegistration&>(*app_->platform().registration);
  // Still empty after set-up: the registration is left to the recorded body and does not happen on
  // the start-up path.
  EXPECT_TRUE(registration.log().empty());
  // A copy of the recorded function, so it can still be called once the application is gone.
  auto body = threads_.body("register_open_with_entry");
  ASSERT_TRUE(body);
  // The body holds copies: the application may already be gone when it runs.
  app_.reset();
  body();
  EXPECT_EQ(registration.log(), (std::vector<std::string>{"image opener tarvin Velko /opt/tarvin/tarvin"}));
  EXPECT_EQ(read_file_bytes(folder_.root() / "data/com.tarvin.app/abrir-con.txt").value_or(""),
            "0.9.32|/opt/tarvin/tarvin");

  // Without an app data folder there is no thread.
  auto app = make_app();
  // data_dir is optional. With none set there is nowhere to keep abrir-con.txt, and the thread is
  // not requested.
  app->mutable_paths().data_dir.reset();
  RecordedThreads threads;
  ASSERT_TRUE(setup_app(*app, services_, testing::recording_runtime(threads)));
  EXPECT_FALSE(threads.body("register_open_with_entry"));
}

TEST_F(Startup, ImageArgumentRule) {
  auto jpg = folder_.file("Foto.JPG");
  auto webp = folder_.file("a/b.WebP");
  // A folder with an image's name, to show that the extension alone is not enough.
  std::filesystem::create_directories(folder_.root() / "carpeta.png");
  folder_.file("notas.txt");
  folder_.file("sin-extension");
  // The link is accepted, and the path returned is the link's own, not that of the file it points
  // to.
  std::filesystem::create_symlink(jpg, folder_.root() / "enlace.jpeg");
  const auto at = [&](const std::string& name) { return (folder_.root() / name).string(); };
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> expected;
  };
  // The first argument that qualifies wins, and unsuitable ones are passed over without ending the
  // search: a missing file, a folder, another extension or a path starting with the byte 0xff.
  // Extensions match in any case, as "Foto.JPG" and "b.WebP" show.
  const std::vector<Case> cases{
      {{"tarvin", jpg.string()}, jpg.string()},
      {{"tarvin", at("falta.png")}, std::nullopt},
      {{"tarvin", at("carpeta.png")}, std::nullopt},
      {{"tarvin", at("notas.txt"), at("sin-extension")}, std::nullopt},
      {{"tarvin", at("enlace.jpeg")}, at("enlace.jpeg")},
      {{"tarvin", webp.string(), jpg.string()}, webp.string()},
      {{jpg.string()}, std::nullopt},  // the program path is skipped
      {{"tarvin", std::string("\xff") + jpg.string(), jpg.string()}, jpg.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    // The 1 is the index where the search starts, so an image path standing in the program's place
    // at index 0 is not found.
    EXPECT_EQ(find_image_argument(c.arguments, 1), c.expected);
  }
}

TEST_F(Startup, SecondLaunch) {
  auto photo = folder_.file("foto.png").string();
  const std::string missing = (folder_.root() / "falta.png").string();
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{
      {{"tarvin"}, {"overlay already-running"}},
      {{"tarvin", "tarvin://Receta/7"},
       {"overlay open-recipe \"tarvin://receta/7\"", "overlay open-recipe \"tarvin://Receta/7\""}},
      {{"tarvin", photo, "tarvin://r/1"}, {"overlay open-recipe \"tarvin://r/1\""}},
      {{"tarvin", "tarvin://r/1", photo}, {"overlay open-recipe \"tarvin://r/1\""}},
      {{"tarvin", "TARVIN://r/1"}, {"overlay already-running"}},
      {{"tarvin", "tarvin:/"}, {"overlay already-running"}},
      {{"tarvin", photo}, {"overlay open-file " + Json(photo).dump()}},
      {{"tarvin", missing}, {"overlay already-running"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    HeadlessApp app(AppPaths{});
    app.memory_windows().add_window("overlay");
    FakeStartupServices services;
    // Connects the listener by hand, because setup_app is not run here. It refers to app and
    // services, which both live until the end of the pass.
    services.listen("deep-link://new-url",
                    [&](const std::optional<std::string>& payload) { on_deep_link(app, services, payload); });
    on_second_instance(app, services, c.arguments, "/");
    EXPECT_EQ(testing::event_lines(app), c.events);
    // Whatever the arguments were, the overlay is brought into view without taking the focus.
    EXPECT_TRUE(app.memory_windows().state("overlay")->visible);
    EXPECT_FALSE(app.memory_windows().state("overlay")->focused);
  }
}

TEST_F(Startup, DeepLinkPayloads) {
  struct Case {
    std::optional<std::string> payload;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases{
      {R"(["tarvin://A/x","tarvin://b"])",
       {"overlay open-recipe \"tarvin://a/x\"", "overlay open-recipe \"tarvin://b\""}},
      {R"("tarvin://a")", {}},
      {R"(["tarvin://a", "no es un enlace"])", {}},
      {"[", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.value_or("none"));
    HeadlessApp app(AppPaths{});
    FakeStartupServices services;
    on_deep_link(app, services, c.payload);
    EXPECT_EQ(testing::event_lines(app), c.events);
  }
}

TEST_F(Startup, QuitEndsWithZeroAndWritesNothing) {
  ASSERT_TRUE(set_up());
  // Counts the files and folders below the root at every depth; the same count is taken again
  // after quitting.
  const auto before = std::distance(std::filesystem::recursive_directory_iterator(folder_.root()),
                                    std::filesystem::recursive_directory_iterator());
  quit_app(*app_);
  EXPECT_EQ(app_->exit_code(), 0);
  // Waits on the outside world are told to end; taken back for the next tests.
  EXPECT_TRUE(stop_requested());
  clear_stop_request();
  // The threads stop touching the application before it is torn down.
  emit_startup_file(*app_, *clock_, "/tmp/foto.png");
  // The function was called directly after quit_app, so a late thread body would likewise emit
  // nothing.
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(folder_.root()),
                          std::filesystem::recursive_directory_iterator()),
            before);
}

TEST_F(Startup, ReapplyPassesEndAfterSixSeconds) {
  auto overlay = app_->windows().window("overlay");
  auto frames = std::make_shared<MemoryWindowFrames>();
  const auto before = clock_->now();
  // A gate of the test's own, left open, so the passes run their full course.
  ShellThreadGate gate;
  reapply_click_through(overlay, frames, gate, *clock_);
  EXPECT_EQ(clock_->now() - before, 6s);
  // Only child windows would be touched, never the overlay's own setting.
  EXPECT_TRUE(app_->memory_windows().log().empty());
  EXPECT_TRUE(frames->log().empty());  // an X11 window, or none, has no child-window pass

  MemoryWindowState win32;
  // 0x4d2 is 1234 in decimal, the number expected in the log lines below.
  win32.handle = NativeWindowHandle{NativeWindowHandle::Kind::win32, 0x4d2};
  app_->memory_windows().add_window("overlay", win32);
  // Set to false so that the final 0 in each log line can be traced to the flag. It is put back to
  // true straight after the call because other code in the process shares it.
  CLICK_THROUGH.store(false);
  reapply_click_through(overlay, frames, gate, *clock_);
  CLICK_THROUGH.store(true);
  // Three passes in the 6 s, each applying the flag's current value to the child windows.
  EXPECT_EQ(frames->log(), std::vector<std::string>(3, "children click-through 1234 0"));
  EXPECT_TRUE(app_->memory_windows().log().empty());
}

// The poller's clock: each sleep is recorded with the inspections made so
// far; after `open_sleeps` sleeps the gate closes, and a thread that parks
// for good is stopped.
class PollClock final : public Clock {
 public:
  // Thrown to unwind out of the polling function, which would otherwise stay parked and hang the
  // test.
  struct Parked {};
  PollClock(ShellThreadGate& gate, SimulatedInspection& inspection, std::size_t open_sleeps)
      : gate_(gate), inspection_(inspection), open_sleeps_(open_sleeps) {}
  Duration now() const override { return now_; }
  void sleep_for(Duration duration) override {
    // The poll period is 1.5 s, so an hour or more can only be the final parking. It throws before
    // anything is recorded, leaving `sleeps` with the polling sleeps alone.
    if (duration >= std::chrono::hours(1)) throw Parked{};
    now_ += duration;
    sleeps.emplace_back(now_, inspection_.foreground_queries());
    // The gate closes inside the last permitted sleep, so the poller meets it closed as soon as
    // the sleep returns.
    if (sleeps.size() == open_sleeps_) gate_.close();
  }
  std::vector<std::pair<Duration, std::size_t>> sleeps;  // (time after the sleep, inspections)

 private:
  // Both references must outlive the clock; the test declares the gate and the inspection before
  // it.
  ShellThreadGate& gate_;
  SimulatedInspection& inspection_;
  std::size_t open_sleeps_;
  Duration now_{0};
};

TEST_F(Startup, ThePollerInspectsEveryOneAndAHalfSecondsUntilTheGateCloses) {
  auto desktop = make_simulated_desktop();
  auto backend = desktop->backend();
  app_->platform().desktop = std::make_shared<DesktopConnection>(backend);
  SimulatedInspection& inspection = desktop->inspection();
  // Marks process 4242 as the application itself, which makes the "Velko" window its own and the
  // other one foreign.
  inspection.set_own_pid(4242);
  inspection.set_windows({{1, 500, "Carta.txt - Bloc de notas"}, {2, 4242, "Velko"}});
  inspection.set_processes({{500, "C:\\Windows\\notepad.exe", std::nullopt}});
  inspection.set_foreground(1);

  ShellThreadGate gate;
  PollClock clock(gate, inspection, 4);
  EXPECT_THROW(poll_active_app(*app_, gate, clock), PollClock::Parked);
  EXPECT_EQ(kActiveAppPollPeriod, 1500ms);
  // One inspection is already counted after the first sleep, so the poller looks first and sleeps
  // afterwards. The fourth sleep ends at 4 x 1500 ms = 6000 ms and closes the gate.
  const std::vector<std::pair<Clock::Duration, std::size_t>> expected{
      {1500ms, 1}, {3000ms, 2}, {4500ms, 3}, {6000ms, 4}};
  EXPECT_EQ(clock.sleeps, expected);
  EXPECT_EQ(inspection.foreground_queries(), 4u);  // none once the gate closed

  // What the poller saw is what the overlay gets while it is in front.
  inspection.set_foreground(2);
  // With the application's own window in front, the answer is the last foreign window the poller
  // saw, not "Velko".
  EXPECT_EQ(active_app(*backend), (ActiveApp{"notepad.exe", "", "Carta.txt - Bloc de notas"}));
}

}  // namespace
}  // namespace velko
