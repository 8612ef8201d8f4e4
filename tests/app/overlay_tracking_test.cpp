#include <gtest/gtest.h>

#include <cmath>

#include "app/overlay_tracking.hpp"
#include "host/headless_app.hpp"
#include "platform/sim/key_state_sim.hpp"

namespace velko {
namespace {

const MonitorInfo kMain{"main", {0, 0}, {1920, 1080}, 1.5};
const MonitorInfo kLeft{"left", {-1920, 0}, {1920, 1200}, 1.0};

class Tracker : public ::testing::Test {
 protected:
  Tracker() : app_(AppPaths{}) {
    app_.memory_windows().add_window("overlay");
    app_.memory_windows().set_monitors({kMain, kLeft});
    overlay_ = app_.windows().window("overlay");
  }
  // One tick with the cursor at (x, y); answers the requests it sent and the payload.
  std::pair<std::vector<std::string>, std::string> tick(std::int32_t x, std::int32_t y) {
    const auto before = app_.memory_windows().log().size();
    const auto events_before = app_.events().size();
    app_.memory_windows().set_cursor(PhysicalPoint{x, y});
    tracker_.tick(app_, *overlay_, pinned_, keyboard_);
    auto log = app_.memory_windows().log();
    std::vector<std::string> requests(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    const auto events = app_.events();
    std::string payload = events.size() > events_before ? events.back().payload.value_or("") : "";
    return {requests, payload};
  }

  HeadlessApp app_;
  std::shared_ptr<Window> overlay_;
  OverlayPinned pinned_;
  ScriptedKeyboard keyboard_;
  CursorTracker tracker_;
};

TEST_F(Tracker, FollowsTheCursorAcrossMonitors) {
  auto [requests, payload] = tick(300, 150);
  EXPECT_EQ(requests, (std::vector<std::string>{"overlay set_position 0,0", "overlay set_size 1920x1080"}));
  EXPECT_EQ(payload, R"({"x":200.0,"y":100.0,"mx":0,"my":0,"down":false})");
  EXPECT_TRUE(tick(310, 150).first.empty());

  EXPECT_EQ(tick(-10, 5).first,
            (std::vector<std::string>{"overlay set_position -1920,0", "overlay set_size 1920x1200"}));
  EXPECT_TRUE(tick(-20, 5).first.empty());
  // The right edge belongs to the monitor that starts there.
  EXPECT_EQ(tick(0, 5).first.size(), 2u);
  // A gap keeps the last monitor and still reports.
  keyboard_.set_left_button(true);
  auto [gap_requests, gap_payload] = tick(5000, 5000);
  EXPECT_TRUE(gap_requests.empty());
  EXPECT_EQ(gap_payload, R"({"x":3333.3333333333335,"y":3333.3333333333335,"mx":0,"my":0,"down":true})");
}

TEST_F(Tracker, PinnedStaysAndMeasuresAgainstItsOwnMonitor) {
  tick(-10, 5);  // overlay on the left monitor
  pinned_.pinned = true;
  auto [requests, payload] = tick(300, 150);
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(payload, R"({"x":2220.0,"y":150.0,"mx":-1920,"my":0,"down":false})");
  // Unpinned with the cursor on the overlay's monitor: no move.
  pinned_.pinned = false;
  EXPECT_TRUE(tick(-30, 5).first.empty());
}

TEST_F(Tracker, OwnPointerQueryGivesPositionAndButton) {
  // The window layer's cursor is elsewhere: the keyboard's own query wins,
  // button included, and without one the window layer's cursor serves.
  keyboard_.set_pointer(PhysicalPoint{300, 150});
  keyboard_.set_left_button(true);
  auto [requests, payload] = tick(-10, 5);
  EXPECT_EQ(requests, (std::vector<std::string>{"overlay set_position 0,0", "overlay set_size 1920x1080"}));
  EXPECT_EQ(payload, R"({"x":200.0,"y":100.0,"mx":0,"my":0,"down":true})");
  keyboard_.set_pointer(std::nullopt);
  EXPECT_EQ(tick(-10, 5).second, R"({"x":1910.0,"y":5.0,"mx":-1920,"my":0,"down":true})");
}

TEST_F(Tracker, NoMonitorKnownSkipsTheTick) {
  app_.memory_windows().set_monitors({});
  auto [requests, payload] = tick(1, 1);
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(payload.empty());
  EXPECT_FALSE(find_monitor_at_cursor({kMain}, std::nan(""), 1.0));
}

}  // namespace
}  // namespace velko
