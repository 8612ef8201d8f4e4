/*
 * Runs the desktop commands, from screen capture and overlay handling to keys, mouse, clicks and
 * images, against a simulated desktop with its own clock and a headless application. The Control
 * fixture holds both; monitors() keeps their two monitor lists alike, and tests call the functions
 * directly with backend() or go through the command table with call(). The simulation logs each
 * input action, so tests compare whole logs and virtual times. Tests that need a clean log replace
 * desktop_, after which use_desktop() must run before a command reaches the new one.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "commands/all_commands.hpp"
#include "commands/core_states.hpp"
#include "common/image/codecs.hpp"
#include "common/text.hpp"
#include "desktop/click_through.hpp"
#include "desktop/command_calls.hpp"
#include "desktop/injection.hpp"
#include "desktop/monitors.hpp"
#include "desktop/screen_capture.hpp"
#include "desktop/view_images.hpp"
#include "host/headless_app.hpp"
#include "platform/sim/desktop_sim.hpp"
#include "platform/sim/window_frames_sim.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A single-coloured picture. Its alpha is 255 throughout, which matters to the image tests, where
// one clear pixel changes the format chosen.
Image frame(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb = {40, 80, 120}) {
  Image image = image_detail::make_image(w, h, ColorType::rgba8);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = rgb[0], image.pixels[i + 1] = rgb[1], image.pixels[i + 2] = rgb[2], image.pixels[i + 3] = 255;
  }
  return image;
}

// A picture that cannot be decoded fails the test and comes back empty, so the size checks of the
// caller fail as well.
Image decode_jpeg_base64(const std::string& data) {
  auto bytes = base64_decode(data);
  EXPECT_TRUE(bytes);
  auto image = decode_image(*bytes, ImageFormat::jpeg);
  EXPECT_TRUE(image) << (image ? "" : image.error());
  return image ? *image : Image{};
}

class Control : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so desktop_ can be used here although it is
  // declared last. The states must be registered before a test asks for one, such as
  // OverlayPinned.
  Control() {
    register_core_states(app_.states());
    use_desktop();
  }

  // The connection is made from the desktop_ of this moment. A test that replaces desktop_ and
  // then uses call() has to run this again, or the command would talk to the old desktop.
  void use_desktop() { app_.platform().desktop = std::make_shared<DesktopConnection>(desktop_->backend()); }

  // Monitors on both sides: the window layer and the capture facility agree.
  void monitors(std::vector<SimulatedMonitor> list) {
    // The desktop is set first because the window layer's list is worked out from it.
    desktop_->set_monitors(std::move(list));
    app_.memory_windows().set_monitors(desktop_->window_monitors());
  }
  void overlay(PhysicalPoint at, double scale = 1.0) {
    MemoryWindowState state;
    state.position = at;
    state.scale = scale;
    app_.memory_windows().add_window("overlay", state);
  }
  DesktopChoice backend() { return desktop_->backend(); }
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& entry : desktop_->log()) out.push_back(entry.action);
    return out;
  }
  // Virtual time of the current desktop_, which is 0 again after a new one is made. Long pauses
  // and timeouts therefore cost no real time.
  long long now_ms() const { return std::chrono::duration_cast<milliseconds>(desktop_->clock()->now()).count(); }

  // Answers and errors come back as JSON text, so an error message is compared with its quotes
  // around it.
  std::pair<bool, std::string> call(const std::string& name, const std::string& arguments) {
    return testing::call_command(app_, name, arguments);
  }

  HeadlessApp app_;
  std::shared_ptr<SimulatedDesktop> desktop_ = make_simulated_desktop();
};

TEST_F(Control, CaptureScreensLabelsSizesAndMapping) {
  struct Row {
    std::string name;
    std::vector<SimulatedMonitor> monitors;
    PhysicalPoint cursor;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string, double, double>> expected;
  };
  const std::string focus = " (foco principal, donde está el cursor)";
  // Pictures wider than 1280 are shrunk to that width. image_to_overlay is the shrink factor
  // divided by the monitor's scale: 2880 / 1280 = 2.25, and 2.25 / 1.5 = 1.5. The 1280 x 1024
  // picture is left as it is. In the last row the height would fall below 1 and is held at 1, and
  // the cursor is on no monitor, so no label gets the focus text.
  const std::vector<Row> rows = {
      {"cursor on the right edge of the first belongs to the second",
       {{"a", {0, 0}, 1.0f, frame(2560, 1440)}, {"b", {2560, 0}, 1.0f, frame(1280, 1024)}},
       {2560, 10},
       {{1280, 720, "pantalla 1", 2.0, 1.0}, {1280, 1024, "pantalla 2" + focus, 1.0, 1.0}}},
      {"150 % monitor to the left, negative origin",
       {{"a", {-2880, 0}, 1.5f, frame(2880, 1620)}, {"b", {0, 0}, 1.0f, frame(1920, 1080)}},
       {-1, 0},
       {{1280, 720, "pantalla 1" + focus, 1.5, 1.5}, {1280, 720, "pantalla 2", 1.5, 1.0}}},
      {"a 3000 x 1 strip keeps a height of 1; an unreadable scale counts as 1",
       {{"a", {0, 0}, std::nullopt, frame(3000, 1)}},
       {5000, 5000},
       {{1280, 1, "pantalla 1", 3000.0 / 1280.0, 1.0}}},
  };
  for (const auto& row : rows) {
    monitors(row.monitors);
    // Monitors are half open: the first covers x from 0 to 2559, so a cursor at 2560 is on the
    // second.
    app_.memory_windows().set_cursor(row.cursor);
    auto captures = capture_screens(app_, backend());
    ASSERT_TRUE(captures) << row.name << ": " << captures.error();
    ASSERT_EQ(captures->size(), row.expected.size()) << row.name;
    for (std::size_t i = 0; i < captures->size(); ++i) {
      const auto& c = (*captures)[i];
      const auto& [w, h, label, image_to_overlay, scale] = row.expected[i];
      EXPECT_EQ(c.width, w) << row.name;
      EXPECT_EQ(c.height, h) << row.name;
      EXPECT_EQ(c.label, label) << row.name;
      // The flag and the label's ending must tell the same story, as one is read by code and the
      // other is plain text.
      EXPECT_EQ(c.is_cursor_screen, label.ends_with(focus)) << row.name;
      EXPECT_EQ(c.monitor_x, row.monitors[i].origin.x) << row.name;
      EXPECT_DOUBLE_EQ(c.image_to_overlay, image_to_overlay) << row.name;
      EXPECT_DOUBLE_EQ(c.scale, scale) << row.name;
      // The data is decoded again to show that the JPEG really has the reported size.
      const Image decoded = decode_jpeg_base64(c.data);
      EXPECT_EQ(decoded.width, w);
      EXPECT_EQ(decoded.height, h);
    }
  }
}

TEST_F(Control, CaptureScreensAnswersOneErrorOrEverything) {
  monitors({{"a", {0, 0}, 1.0f, frame(64, 32)}, {"b", {64, 0}, 1.0f, frame(64, 32)}});
  // Lets one capture pass and then fails one. The first monitor's picture is thrown away with the
  // second's, and later captures in this test work again.
  desktop_->fail("capture", "copia fallida", 1, 1);
  auto failed = capture_screens(app_, backend());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "copia fallida");
  EXPECT_EQ(capture_screens(app_, std::unexpected(std::string("sin pantalla"))).error(), "sin pantalla");
  // A cursor that cannot be read refuses the whole capture, unlike one that is readable but lies
  // outside the monitors.
  app_.memory_windows().set_cursor(std::nullopt);
  EXPECT_FALSE(capture_screens(app_, backend()));

  // The record keeps its eleven keys in order.
  app_.memory_windows().set_cursor(PhysicalPoint{1, 1});
  auto reply = call("capture_screens", "{}");
  ASSERT_TRUE(reply.first) << reply.second;
  auto parsed = parse_record(reply.second);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (const auto& [key, value] : (*parsed)[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "width", "height", "label", "is_cursor_screen", "monitor_x",
                                            "monitor_y", "image_to_overlay", "offset_x", "offset_y", "scale"}));
}

TEST_F(Control, CaptureRegionCropsAndClamps) {
  // A monitor with a red square at physical (100, 50), 20 x 20.
  Image picture = frame(400, 300);
  for (std::uint32_t y = 50; y < 70; ++y) {
    for (std::uint32_t x = 100; x < 120; ++x) {
      // Four bytes a pixel, rows of 400; the 400 has to match the width of the picture made above.
      auto* p = &picture.pixels[(std::size_t{y} * 400 + x) * 4];
      p[0] = 250, p[1] = 0, p[2] = 0;
    }
  }
  // Only b lies under the overlay. Both pictures are narrow enough to be sent without shrinking.
  monitors({{"a", {-400, 0}, 2.0f, frame(200, 200)}, {"b", {0, 0}, 2.0f, picture}});
  overlay({0, 0}, 2.0);
  struct Row {
    double x, y, width, height;
    std::uint32_t w, h;
    double offset_x, offset_y;
  };
  // Regions are in overlay units and are doubled to physical pixels: (50, 25) with sides of 10 is
  // the square at (100, 50) with sides of 20. Offsets go back the other way, so the last column
  // and row, 399 and 299, give 199.5 and 149.5. In the last row 300 + 200 runs past 400, which
  // leaves 100.
  for (const Row& row : std::vector<Row>{
           {50, 25, 10, 10, 20, 20, 50, 25},          // exactly the square, at scale 2
           {10, 10, 0, 0, 1, 1, 10, 10},              // width 0 still gives one pixel
           {-30, -5, 40, 20, 80, 40, 0, 0},           // left of and above: starts at the edge, keeps its size
           {500, 400, 10, 10, 1, 1, 199.5, 149.5},    // beyond the edge: the last column and row
           {150, 100, 100, 100, 100, 100, 150, 100},  // runs past the edge: cut there
       }) {
    auto capture = capture_region(app_, backend(), row.x, row.y, row.width, row.height);
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(capture->width, row.w) << row.x;
    EXPECT_EQ(capture->height, row.h) << row.x;
    EXPECT_DOUBLE_EQ(capture->offset_x, row.offset_x) << row.x;
    EXPECT_DOUBLE_EQ(capture->offset_y, row.offset_y) << row.x;
    // One picture pixel is half an overlay unit, since the scale is 2 and nothing was shrunk.
    EXPECT_DOUBLE_EQ(capture->image_to_overlay, 0.5);
    EXPECT_TRUE(capture->is_cursor_screen);
    EXPECT_EQ(capture->label, "zona que la persona seleccionó (pregunta sobre esto)");
    EXPECT_EQ(capture->monitor_x, 0);
  }
  auto square = capture_region(app_, backend(), 50, 25, 10, 10);
  const Image red = decode_jpeg_base64(square->data);
  // Bounds and not exact values, because JPEG changes colours slightly.
  EXPECT_GT(red.pixels[0], 200);
  EXPECT_LT(red.pixels[1], 40);

  app_.memory_windows().remove_window("overlay");
  EXPECT_EQ(capture_region(app_, backend(), 0, 0, 1, 1).error(), "Falta el overlay");
  overlay({5000, 5000});
  // The monitor is looked up one pixel inside the overlay's corner and not at the region, which is
  // why regions outside the monitor worked above.
  EXPECT_EQ(capture_region(app_, backend(), 0, 0, 1, 1).error(), "no monitor at (5001, 5001)");
}

TEST_F(Control, PinOverlayAndClickThrough) {
  monitors({{"a", {-1920, 0}, 1.0f, frame(1920, 1080)}, {"b", {0, 0}, 1.0f, frame(2560, 1440)}});
  auto pinned = app_.states().get<OverlayPinned>();

  // An unknown monitor is refused before the flag is touched.
  EXPECT_EQ(pin_overlay(app_, *pinned, 9000, 9000).error(), "Monitor no encontrado");
  EXPECT_FALSE(pinned->pinned.load());
  EXPECT_EQ(pin_overlay(app_, *pinned, 0, 0).error(), "Falta el overlay");
  EXPECT_TRUE(pinned->pinned.load());  // set before the window is looked up

  pinned->pinned.store(false);
  overlay({0, 0});
  auto reply = call("pin_overlay", R"({"monitorX": -1920, "monitorY": 0})");
  EXPECT_EQ(reply, std::pair(true, std::string("null")));
  EXPECT_TRUE(pinned->pinned.load());
  EXPECT_EQ(app_.memory_windows().state("overlay")->position, (PhysicalPoint{-1920, 0}));
  // Pinning takes both the origin and the size from the monitor, so the overlay covers it exactly.
  EXPECT_EQ(app_.memory_windows().state("overlay")->size, (PhysicalSize{1920, 1080}));

  app_.memory_windows().remove_window("overlay");
  // CLICK_THROUGH is shared by the whole process, not by the fixture. The tests that change it put
  // it back to true at their end so that later tests start alike.
  CLICK_THROUGH.store(true);
  EXPECT_EQ(call("set_click_through", R"({"enabled": false})"), std::pair(false, std::string("\"Falta el overlay\"")));
  // Here the flag follows the window: a call that fails leaves the old value, while pin_overlay
  // sets its own flag first.
  EXPECT_TRUE(CLICK_THROUGH.load());
  overlay({0, 0});
  EXPECT_EQ(call("set_click_through", R"({"enabled": false})"), std::pair(true, std::string("null")));
  EXPECT_FALSE(CLICK_THROUGH.load());
  EXPECT_FALSE(app_.memory_windows().state("overlay")->ignore_cursor);
  app_.memory_windows().fail_operation("overlay", "ignore_cursor", "ventana ocupada");
  // The value asked for differs from the stored one, so a flag written before the window call
  // would show up in the next check.
  EXPECT_EQ(set_click_through(app_, true).error(), "ventana ocupada");
  EXPECT_FALSE(CLICK_THROUGH.load());
  CLICK_THROUGH.store(true);
}

TEST_F(Control, LettingClicksThroughAnX11OverlayKeepsThePagesControlsTakingThePointer) {
  auto frames = std::make_shared<MemoryWindowFrames>();
  app_.platform().window_frames = frames;
  MemoryWindowState state;
  state.handle = NativeWindowHandle{NativeWindowHandle::Kind::x11, 77};
  app_.memory_windows().add_window("overlay", state);
  // Each step: the call, then the input regions it asks for.
  struct Step {
    std::string command;
    std::string args;
    std::vector<std::string> regions;
  };
  // A region is written as the window's handle and the rectangles that take the pointer. The bare
  // "77" means that no part takes it, and "77 whole" that the entire window does. Coordinates are
  // rounded to whole pixels: 20.4 becomes 20 and 40.6 becomes 41. Rectangles sent while the whole
  // window takes the pointer are kept, and the next switch to click-through uses them and not the
  // earlier ones.
  const std::vector<Step> steps{
      {"set_click_through", R"({"enabled": true})", {"77"}},
      {"set_control_rects", R"({"rects": [{"x": 10, "y": 20.4, "width": 30, "height": 40.6}]})", {"77 10,20,30,41"}},
      {"set_click_through", R"({"enabled": false})", {"77 whole"}},
      // The whole window takes the pointer: new controls wait for the switch back.
      {"set_control_rects",
       R"({"rects": [{"x": 1, "y": 2, "width": 3, "height": 4}, {"x": 5, "y": 6, "width": 7, "height": 8}]})",
       {}},
      {"set_click_through", R"({"enabled": true})", {"77 1,2,3,4 5,6,7,8"}},
      {"set_control_rects", R"({"rects": []})", {"77"}},
  };
  for (const auto& step : steps) {
    // The list of regions grows over the steps, so each step looks at the part added since this
    // count.
    const auto before = frames->input_regions().size();
    EXPECT_EQ(call(step.command, step.args), std::pair(true, std::string("null"))) << step.command << step.args;
    const auto regions = frames->input_regions();
    EXPECT_EQ(std::vector<std::string>(regions.begin() + static_cast<std::ptrdiff_t>(before), regions.end()),
              step.regions)
        << step.command << step.args;
  }
  // The toolkit's whole-window switch is left alone.
  EXPECT_TRUE(app_.memory_windows().state("overlay")->ignore_cursor == false);
  EXPECT_TRUE(CLICK_THROUGH.load());
  // A rectangle without width and height is refused, and so is a coordinate of 1e12, which does
  // not fit a 32-bit integer.
  EXPECT_FALSE(call("set_control_rects", R"({"rects": [{"x": 1, "y": 2}]})").first);
  EXPECT_FALSE(call("set_control_rects", R"({"rects": [{"x": 1e12, "y": 2, "width": 3, "height": 4}]})").first);
  app_.memory_windows().remove_window("overlay");
  EXPECT_EQ(call("set_control_rects", R"({"rects": []})"), std::pair(false, std::string("\"Falta el overlay\"")));
  CLICK_THROUGH.store(true);
}

TEST_F(Control, ClickThroughVisitsTheChildWindowsOfAWin32Overlay) {
  auto frames = std::make_shared<MemoryWindowFrames>();
  app_.platform().window_frames = frames;
  struct Row {
    std::optional<NativeWindowHandle> handle;
    std::vector<std::string> passes;
  };
  // The pass over child windows belongs to Win32 handles. An X11 handle or no handle at all makes
  // none, and the call still succeeds. The last figure in the log is the new setting, 0 for off.
  const std::vector<Row> rows{
      {NativeWindowHandle{NativeWindowHandle::Kind::win32, 77}, {"children click-through 77 0"}},
      {NativeWindowHandle{NativeWindowHandle::Kind::x11, 77}, {}},
      {std::nullopt, {}},
  };
  for (const auto& row : rows) {
    MemoryWindowState state;
    state.handle = row.handle;
    app_.memory_windows().add_window("overlay", state);
    const auto before = frames->log().size();
    ASSERT_TRUE(set_click_through(app_, false));
    const auto log = frames->log();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()), row.passes);
  }
  // A refused request makes no pass.
  MemoryWindowState win32;
  win32.handle = rows[0].handle;
  app_.memory_windows().add_window("overlay", win32);
  // The failure is set up after the window is added, and the log length is taken just before the
  // call, so a pass made too early would be seen.
  app_.memory_windows().fail_operation("overlay", "ignore_cursor", "ventana ocupada");
  const auto before = frames->log().size();
  EXPECT_FALSE(set_click_through(app_, true));
  EXPECT_EQ(frames->log().size(), before);
  CLICK_THROUGH.store(true);
}

TEST_F(Control, MonitorAtPointIsHalfOpen) {
  monitors({{"left", {-1920, 0}, 1.25f, frame(8, 8)}, {"main", {0, 0}, 1.0f, frame(8, 8)}});
  // Replaces the window layer's list, so the tiny 8 x 8 pictures above play no part in the lookup.
  app_.memory_windows().set_monitors({{"left", {-1920, 0}, {1920, 1080}, 1.25},
                                      {"main", {0, 0}, {1920, 1080}, 1.0},
                                      {"same", {0, 0}, {1920, 1080}, 2.0}});
  struct Row {
    double x, y;
    std::optional<std::int32_t> monitor_x;
    double scale;
  };
  // Left and top edges belong to a monitor, right and bottom edges do not: 0 is on main and 1920
  // on none, while -0.5 is still on left. NaN fails every comparison and so finds no monitor.
  for (const Row& row : std::vector<Row>{{-1920, 0, -1920, 1.25},
                                         {-0.5, 1079.9, -1920, 1.25},
                                         {0, 0, 0, 1.0},  // the first of two equal rectangles
                                         {1920, 0, std::nullopt, 0},
                                         {0, 1080, std::nullopt, 0},
                                         {std::nan(""), 0, std::nullopt, 0}}) {
    auto m = monitor_at_point(app_, row.x, row.y);
    ASSERT_EQ(m.has_value(), row.monitor_x.has_value()) << row.x << "," << row.y;
    if (m) {
      EXPECT_EQ(m->x, *row.monitor_x);
      EXPECT_DOUBLE_EQ(m->scale_factor, row.scale);
    }
  }
  EXPECT_EQ(overlay_offset(app_), std::pair(0.0, 0.0));  // no overlay
}

TEST_F(Control, PressKeysGrammar) {
  struct Row {
    std::string combo;
    std::string error;  // empty: succeeds
    std::vector<std::string> log;
  };
  // Names are matched without regard to case or to spaces around the plus sign, and Ñ is lowered
  // too, beyond plain ASCII. Keys go down in the order written and up in reverse. The whole text
  // is understood before anything is pressed: "ctrl+foo" fails with an empty log, so Control is
  // not left down. A lone "+" splits into empty names, and blank text has an error of its own.
  const std::vector<Row> rows = {
      {"Ctrl+Shift+S",
       "",
       {"press Control", "press Shift", "press s", "release s", "release Shift", "release Control"}},
      {"enter", "", {"press Return", "release Return"}},
      {"ctrl + c", "", {"press Control", "press c", "release c", "release Control"}},
      {"Ñ", "", {"press ñ", "release ñ"}},
      {"win+F12", "", {"press Meta", "press F12", "release F12", "release Meta"}},
      {"alt+espacio", "", {"press Alt", "press Space", "release Space", "release Alt"}},
      {"+", "No conozco la tecla \"\"", {}},
      {"ctrl+", "No conozco la tecla \"\"", {}},
      {"", "Falta la tecla", {}},
      {"   ", "Falta la tecla", {}},
      {"ctrl+foo", "No conozco la tecla \"foo\"", {}},
      {"ab", "No conozco la tecla \"ab\"", {}},
      {"pgup", "No conozco la tecla \"pgup\"", {}},
      {"f13", "No conozco la tecla \"f13\"", {}},
  };
  for (const auto& row : rows) {
    // A new desktop for each row empties the log and sets the clock back to 0.
    desktop_ = make_simulated_desktop();
    auto result = press_keys(backend(), row.combo);
    EXPECT_EQ(result ? std::string() : result.error(), row.error) << row.combo;
    EXPECT_EQ(actions(), row.log) << row.combo;
    EXPECT_EQ(now_ms(), 0) << "no pause between key events";
  }
}

TEST_F(Control, InjectionFailuresReleaseWhatIsHeld) {
  // The second press fails: closing the device releases Control.
  desktop_->fail("key", "tecla trabada", 1, 1);
  EXPECT_EQ(press_keys(backend(), "ctrl+shift+s").error(), "tecla trabada");
  EXPECT_EQ(actions(), (std::vector<std::string>{"press Control", "release Control"}));

  // A move fails halfway through a drag: the button still goes up, and the
  // move's error is the answer.
  desktop_ = make_simulated_desktop();
  // Five moves pass and the sixth fails, when the button is already down.
  desktop_->fail("move", "se fue el puntero", 5, 1);
  EXPECT_EQ(mouse_drag(backend(), 0, 0, 100, 100).error(), "se fue el puntero");
  const auto log = actions();
  EXPECT_EQ(log.back(), "release left");
  // Exactly one release: closing the device must not send a second one after the drag has let go.
  EXPECT_EQ(std::count(log.begin(), log.end(), "release left"), 1);

  desktop_ = make_simulated_desktop();
  // Without counts the failure stays in force, which this needs, as four calls in a row open the
  // device.
  desktop_->fail("open", "sin XTEST");
  for (const auto& status : {mouse_click(backend(), 1, 1, "left", false), mouse_scroll(backend(), 1, 1, 1),
                             press_keys(backend(), "a"), type_text(backend(), app_.windows(), "a")}) {
    EXPECT_EQ(status.error(), "No puedo usar el mouse/teclado: sin XTEST");
  }
  // A desktop that could not be chosen at all gets the same opening words as a device that will
  // not open.
  EXPECT_EQ(type_text(std::unexpected(std::string("no X display")), app_.windows(), "a").error(),
            "No puedo usar el mouse/teclado: no X display");
}

TEST_F(Control, ClicksScrollsAndDragsWithTheirPauses) {
  struct Row {
    std::string name;
    std::function<Status(const DesktopChoice&)> run;
    std::vector<std::pair<long long, std::string>> log;
    long long total_ms;
  };
  // Each log entry carries its virtual time. The pointer rests 60 ms after a move, and 40 ms pass
  // after each release, so a click ends at 60 + 40 = 100 and a double click at 140. Button names
  // are matched exactly, and "Right" falls back to the left button. A wheel step is 120, negative
  // for down: 3 steps give -360.
  const std::vector<Row> rows = {
      {"click",
       [](const DesktopChoice& b) { return mouse_click(b, 10, -20, "left", false); },
       {{0, "move 10 -20"}, {60, "press left"}, {60, "release left"}},
       100},
      {"double right click",
       [](const DesktopChoice& b) { return mouse_click(b, 3, 4, "right", true); },
       {{0, "move 3 4"}, {60, "press right"}, {60, "release right"}, {100, "press right"}, {100, "release right"}},
       140},
      {"Right is not right",
       [](const DesktopChoice& b) { return mouse_click(b, 3, 4, "Right", false); },
       {{0, "move 3 4"}, {60, "press left"}, {60, "release left"}},
       100},
      {"scroll of 0 still moves, waits and sends",
       [](const DesktopChoice& b) { return mouse_scroll(b, 5, 6, 0); },
       {{0, "move 5 6"}, {60, "wheel 0 delta 0"}},
       60},
      {"scroll down",
       [](const DesktopChoice& b) { return mouse_scroll(b, 5, 6, 3); },
       {{0, "move 5 6"}, {60, "wheel 3 delta -360"}},
       60},
  };
  for (const auto& row : rows) {
    desktop_ = make_simulated_desktop();
    ASSERT_TRUE(row.run(backend())) << row.name;
    std::vector<std::pair<long long, std::string>> log;
    for (const auto& e : desktop_->log())
      log.emplace_back(std::chrono::duration_cast<milliseconds>(e.at).count(), e.action);
    EXPECT_EQ(log, row.log) << row.name;
    EXPECT_EQ(now_ms(), row.total_ms) << row.name;
  }

  // The drag path truncates towards zero and lands on its end.
  desktop_ = make_simulated_desktop();
  ASSERT_TRUE(mouse_drag(backend(), 0, 0, -7, 3));
  std::vector<std::string> xs;
  for (const auto& action : actions()) {
    // Takes the x out of "move x y": from the fifth character up to the next space.
    if (action.starts_with("move ")) xs.push_back(action.substr(5, action.find(' ', 5) - 5));
  }
  // One move to the start and twenty steps. Step i is at -7 * i / 20 cut towards zero: step 2
  // gives -0.7 and so 0, step 3 gives -1.05 and so -1, and step 20 is -7 exactly.
  EXPECT_EQ(xs, (std::vector<std::string>{"0",  "0",  "0",  "-1", "-1", "-1", "-2", "-2", "-2", "-3", "-3",
                                          "-3", "-4", "-4", "-4", "-5", "-5", "-5", "-6", "-6", "-7"}));
  EXPECT_EQ(actions()[1], "press left");
  // Entries 2 to 21 are the twenty steps, as the press comes between the first move and them.
  EXPECT_EQ(actions()[21], "move -7 3");
  EXPECT_EQ(actions()[22], "release left");
  EXPECT_EQ(now_ms(), 540);

  // Extreme ends: the steps stay in range and end exactly at the target.
  desktop_ = make_simulated_desktop();
  ASSERT_TRUE(mouse_drag(backend(), INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN));
  // The distance is 4294967295, too large for 32 bits. A twentieth of it is 214748364.75; the
  // fraction is cut from the distance before it is added to the start, so x is -2147483648 +
  // 214748364 = -1932735284.
  EXPECT_EQ(actions()[2], "move -1932735284 1932735283");
  EXPECT_EQ(actions()[21], fmt::format("move {} {}", INT32_MAX, INT32_MIN));
}

TEST_F(Control, TypeTextCountsCharacters) {
  std::string accented;
  for (int i = 0; i < 2000; ++i) accented += "é";
  struct Row {
    std::string text;
    bool typed;
  };
  // The limit of 2000 counts characters and not bytes: 2000 times é is 4000 bytes and passes. One
  // character more refuses the whole text and nothing is typed, not even the part that would fit.
  for (const Row& row : std::vector<Row>{{std::string(2000, 'a'), true},
                                         {std::string(2001, 'a'), false},
                                         {accented, true},
                                         {accented + "ñ", false},
                                         {"hola\tchau\n", true}}) {
    desktop_ = make_simulated_desktop();
    auto result = type_text(backend(), app_.windows(), row.text);
    if (row.typed) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(actions(), std::vector<std::string>{"type " + row.text});
    } else {
      EXPECT_EQ(result.error(), "Texto demasiado largo");
      EXPECT_TRUE(actions().empty());
    }
  }
  // The length is given because a plain literal would end at the NUL and the text would be just
  // "a".
  EXPECT_EQ(type_text(backend(), app_.windows(), std::string("a\0b", 3)).error(), "the text holds a NUL character");
}

TEST_F(Control, TypeTextGoesWholeToTheProgramsOwnFocusedWindow) {
  auto& windows = app_.memory_windows();
  const std::string text = "¿Qué tal? 😀👍🏽\tfin\n";
  struct Row {
    std::string name;
    // Empty when another program has the keyboard; then the text goes through the device. With a
    // window of this program it goes to that window and the device logs nothing.
    std::optional<std::string> focus;
    std::string text;
    std::vector<std::string> window_log;
    std::vector<std::string> device_log;
  };
  for (const Row& row : std::vector<Row>{
           {"another program's window", std::nullopt, text, {}, {"type " + text}},
           {"the settings window", "settings", text, {"settings type " + text}, {}},
           {"a NUL is the device's to refuse", "settings", std::string("a\0b", 3), {}, {}},
       }) {
    desktop_ = make_simulated_desktop();
    windows.set_keyboard_focus(row.focus);
    // The window log is not emptied between rows, unlike the desktop's, so each row compares what
    // was added after this point.
    const std::size_t logged = windows.log().size();
    const Status typed = type_text(backend(), app_.windows(), row.text);
    EXPECT_EQ(typed.has_value(), row.text.find('\0') == std::string::npos) << row.name;
    const auto log = windows.log();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end()), row.window_log)
        << row.name;
    EXPECT_EQ(actions(), row.device_log) << row.name;
  }
  // The limit and the device's errors come first, wherever the keys go.
  desktop_ = make_simulated_desktop();
  // The settings window still has the focus here from the last row. The device would not be needed
  // for it, yet its failure to open is still reported.
  EXPECT_EQ(type_text(backend(), app_.windows(), std::string(2001, 'a')).error(), "Texto demasiado largo");
  desktop_->fail("open", "sin XTEST");
  EXPECT_EQ(type_text(backend(), app_.windows(), "a").error(), "No puedo usar el mouse/teclado: sin XTEST");
  windows.set_keyboard_focus(std::nullopt);
}

TEST_F(Control, WaitForClick) {
  struct Row {
    std::string name;
    std::vector<ButtonStep> timeline;
    std::uint64_t timeout_ms;
    std::optional<ClickPoint> expected;
    // The button is read at intervals, so an answer comes a little after the event that causes it.
    // The bounds allow up to 15 ms for that.
    long long min_ms, max_ms;  // where the virtual clock ends
  };
  // A click is a press followed by a release, and the point reported is the cursor's at the
  // release: (7, 8) and not (5, 6). A button already down at the first read counts as pressed. A
  // step without a position leaves the cursor where it was, hence (-3, 4). Timeouts above 300000
  // ms are cut to that.
  const std::vector<Row> rows = {
      {"timeout 0 answers after the first read", {}, 0, std::nullopt, 0, 0},
      {"a huge timeout is capped at five minutes", {}, 10000000, std::nullopt, 300000, 300014},
      {"press then release",
       {{milliseconds(100), true, PhysicalPoint{5, 6}}, {milliseconds(200), false, PhysicalPoint{7, 8}}},
       1000,
       ClickPoint{7, 8},
       200,
       215},
      {"held at the start, released later",
       {{milliseconds(0), true, PhysicalPoint{-3, 4}}, {milliseconds(50), false, std::nullopt}},
       1000,
       ClickPoint{-3, 4},
       50,
       65},
      {"a press without release times out", {{milliseconds(10), true, std::nullopt}}, 100, std::nullopt, 100, 114},
  };
  for (const auto& row : rows) {
    desktop_ = make_simulated_desktop();
    desktop_->set_button_timeline(row.timeline);
    EXPECT_EQ(wait_for_click(*desktop_, *desktop_->clock(), row.timeout_ms), row.expected) << row.name;
    EXPECT_GE(now_ms(), row.min_ms) << row.name;
    EXPECT_LE(now_ms(), row.max_ms) << row.name;
  }
  // An unreadable cursor reports (0, 0).
  desktop_ = make_simulated_desktop();
  desktop_->set_cursor(std::nullopt);
  desktop_->set_button_timeline({{milliseconds(0), true, std::nullopt}, {milliseconds(30), false, std::nullopt}});
  EXPECT_EQ(wait_for_click(*desktop_, *desktop_->clock(), 100), (ClickPoint{0, 0}));

  // The loop replaced desktop_ several times, and the command uses the application's connection,
  // so it has to be renewed first.
  use_desktop();
  EXPECT_EQ(call("wait_for_click", R"({"timeoutMs": 0})"), std::pair(true, std::string("null")));
  // A negative timeout is refused as an argument and is not taken as a very large one.
  EXPECT_FALSE(call("wait_for_click", R"({"timeoutMs": -1})").first);
}

// A directory for one test, removed with its contents when the object goes. Paths from write() are
// good no longer than that.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velko-view-XXXXXX").string();
    // mkdtemp writes the real name over the X's, so it needs a buffer it can change, which is why
    // the pattern is a string of its own.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path write(const std::string& name, std::span<const std::uint8_t> bytes) const {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is handed out.
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path_ / name;
  }

 private:
  fs::path path_;
};

TEST_F(Control, ImagesForViewAndModel) {
  TempDir dir;
  const auto png = [&](const std::string& name, const Image& image) {
    auto bytes = encode_png(image);
    EXPECT_TRUE(bytes);
    return dir.write(name, *bytes);
  };
  Image opaque = frame(30, 20);
  Image one_hole = opaque;
  // The alpha byte of pixel 17. One clear pixel is enough to make the view choose PNG over JPEG.
  one_hole.pixels[4 * 17 + 3] = 0;
  const auto jpeg_bytes = encode_jpeg(frame(4000, 3000), 80);
  const std::string text = "hola";

  struct Row {
    fs::path path;
    std::string mime;
    std::uint32_t width, height;
  };
  // The longer side is held to 1600 and the other follows: 4000 x 3000 becomes 1600 x 1200. For
  // 3000 x 10 the height comes to 5.33 and is 5; for 3300 x 1 it would be 0.48 and is kept at 1. A
  // picture of exactly 1600 is not changed.
  for (const Row& row : std::vector<Row>{{png("opaque.png", opaque), "image/jpeg", 30, 20},
                                         {png("hole.png", one_hole), "image/png", 30, 20},
                                         {dir.write("photo.jpeg", *jpeg_bytes), "image/jpeg", 1600, 1200},
                                         {png("strip.png", frame(3000, 10)), "image/jpeg", 1600, 5},
                                         {png("line.png", frame(3300, 1)), "image/jpeg", 1600, 1},
                                         {png("square.png", frame(1600, 1600)), "image/jpeg", 1600, 1600}}) {
    auto view = image_for_view(row.path);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->mime, row.mime) << row.path;
    auto bytes = base64_decode(view->data);
    auto shown = decode_image(*bytes, row.mime == "image/png" ? ImageFormat::png : ImageFormat::jpeg);
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::pair(shown->width, shown->height), std::pair(row.width, row.height)) << row.path;
    if (row.mime == "image/png") {
      // PNG loses nothing, so the pixels can be compared exactly, the clear one included.
      EXPECT_EQ(shown->pixels, one_hole.pixels);
    }

    auto model = image_for_claude(row.path);
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(std::pair(model->width, model->height), std::pair(row.width, row.height)) << row.path;
    // The model's picture is decoded as JPEG in each row, also for the one with a clear pixel that
    // the view gets as PNG.
    const Image sent = decode_jpeg_base64(model->data);
    EXPECT_EQ(sent.width, row.width);
    // Transparent pixels keep their colour: no compositing onto a background.
    EXPECT_NEAR(sent.pixels[3 * 17 % sent.pixels.size()], 40, 6);
  }
  // The name says PNG and the content is plain text: the format is taken from the extension, and
  // the decoder then finds the wrong signature.
  const auto fake = dir.write("text.png", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  for (auto result : {image_for_view(fake).error(), image_for_claude(fake).error()}) {
    EXPECT_EQ(result, "No pude abrir la imagen: invalid PNG signature");
  }
  auto reply = call("image_for_claude", R"({"path": "/nonexistent/x.bmp"})");
  EXPECT_FALSE(reply.first);
  // Just the opening words are compared, as the rest depends on why the file could not be opened.
  EXPECT_TRUE(reply.second.starts_with("\"No pude abrir la imagen: ")) << reply.second;
  // An extension that is not known is refused by name, with the extension in the message.
  EXPECT_EQ(call("image_for_view", R"({"path": "/tmp/file.xyz"})").second,
            "\"No pude abrir la imagen: the image format xyz is not supported\"");
}

}  // namespace
}  // namespace velko
