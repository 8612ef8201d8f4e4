// The program in front and the accessibility probes on a real X display and
// a real AT-SPI bus: a GTK 3 window of Debian's Python (tests/support/
// gtk-test-window.py). There is no window manager: the tests set
// _NET_ACTIVE_WINDOW themselves, as a CARDINAL like test tools write it.
//
//   with-xvfb -- with-a11y-bus -- inspection_atspi_tests
//
// Exits 77 when the GTK window cannot be had (python3-gi or gir1.2-gtk-3.0
// missing).

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "desktop/active_app.hpp"
#include "desktop/automation_probes.hpp"
#include "platform/linux/desktop_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#undef Status

namespace velko {
namespace {

struct GtkWindow {
  pid_t pid = 0;
  ::Window xid = 0;
  std::string title;
  ControlRect button{};
  FILE* pipe = nullptr;
};

GtkWindow gtk;  // one window for the whole run

std::optional<GtkWindow> start_gtk_window() {
  const std::string command = std::string("exec /usr/bin/python3 ") + VELKO_GTK_TEST_WINDOW;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char line[4096];
  if (std::fgets(line, sizeof line, pipe) == nullptr) {
    ::pclose(pipe);
    return std::nullopt;
  }
  auto report = parse_record(line);
  if (!report) return std::nullopt;
  GtkWindow window;
  window.pid = (*report)["pid"].get<pid_t>();
  window.xid = (*report)["xid"].get<::Window>();
  window.title = (*report)["title"].get<std::string>();
  for (std::size_t i = 0; i < 4; ++i) window.button[i] = (*report)["button"][i].get<std::int32_t>();
  window.pipe = pipe;
  return window;
}

// Polls until `probe` answers, or the deadline: the window registers with
// the accessibility bus on its own schedule.
template <class T>
std::optional<T> eventually(const std::function<std::optional<T>()>& probe) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    auto answer = probe();
    if (answer || std::chrono::steady_clock::now() > end) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class RealDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    auto opened = open_x11_desktop(DisplayString(display_));
    ASSERT_TRUE(opened) << opened.error();
    backend_ = *opened;
  }
  void TearDown() override {
    for (::Window w : made_) XDestroyWindow(display_, w);
    XDeleteProperty(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"));
    XCloseDisplay(display_);
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void set_active(::Window window) {
    const unsigned long value = window;
    XChangeProperty(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display_, False);
  }

  // A window of this process laid over the GTK window; `pid` for its
  // _NET_WM_PID, `click_through` for an empty input region.
  ::Window cover(std::optional<pid_t> pid, bool click_through) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const ::Window w = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1000, 800, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    if (pid) {
      const unsigned long value = static_cast<unsigned long>(*pid);
      XChangeProperty(display_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    }
    if (click_through) XShapeCombineRectangles(display_, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XMapRaised(display_, w);
    XSync(display_, False);
    made_.push_back(w);
    return w;
  }

  std::optional<ControlRect> control_at_button() {
    return control_at(*backend_, gtk.button[0] + gtk.button[2] / 2, gtk.button[1] + gtk.button[3] / 2);
  }

  Display* display_ = nullptr;
  std::shared_ptr<DesktopBackend> backend_;
  std::vector<::Window> made_;
};

TEST_F(RealDesktop, ActiveAppAnswersTheWindowInFrontAndRemembersIt) {
  const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(gtk.pid) + "/exe");
  const ActiveApp expected{to_lower_unicode(executable.filename().string()), "", gtk.title};
  set_active(gtk.xid);
  EXPECT_EQ(active_app(*backend_), expected);
  EXPECT_EQ(last_foreground_window(*backend_), gtk.xid);

  // This process's own window in front, then none: the GTK window is remembered.
  set_active(cover(::getpid(), false));
  EXPECT_EQ(active_app(*backend_), expected);
  set_active(0);
  EXPECT_EQ(active_app(*backend_), expected);
  XDeleteProperty(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"));
  XSync(display_, False);
  EXPECT_EQ(active_app(*backend_), expected);
  // A window without _NET_WM_PID cannot be told: null, the memory kept.
  set_active(cover(std::nullopt, false));
  EXPECT_EQ(active_app(*backend_), std::nullopt);
  EXPECT_EQ(last_foreground_window(*backend_), gtk.xid);
  EXPECT_FALSE(backend_->foreground->is_program(expected.exe, BROWSER_EXES));
}

TEST_F(RealDesktop, KeyboardFocusIsTheWindowKeysGoTo) {
  // Not the window in front: the keys' window, as the server tells it.
  set_active(gtk.xid);
  const ::Window own = cover(::getpid(), false);
  XSetInputFocus(display_, own, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  EXPECT_EQ(backend_->foreground->keyboard_focus_window(), own);
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  EXPECT_EQ(backend_->foreground->keyboard_focus_window(), std::nullopt);
}

TEST_F(RealDesktop, ControlAtAnswersTheButtonUnderTheClickThroughWindows) {
  auto rect = eventually<ControlRect>([&] { return control_at_button(); });
  EXPECT_EQ(rect, gtk.button);
  // A window with an empty input region on top is passed over, as the
  // resting overlay is.
  cover(std::nullopt, true);
  EXPECT_EQ(control_at_button(), gtk.button);
  // One that takes input is what the point hits: without a process, null.
  cover(std::nullopt, false);
  EXPECT_EQ(control_at_button(), std::nullopt);
}

TEST_F(RealDesktop, ControlAtAnswersNullOverThisProgram) {
  ASSERT_TRUE(eventually<ControlRect>([&] { return control_at_button(); }));
  cover(::getpid(), false);
  EXPECT_EQ(control_at_button(), std::nullopt);
}

TEST_F(RealDesktop, ReadAddressBarAnswersTheFirstEntryThatIsNotBlank) {
  auto value = eventually<std::string>([&] { return read_address_bar(*backend_, gtk.xid); });
  EXPECT_EQ(value, " example.org/hoja ");
  EXPECT_EQ(read_address_bar(*backend_, 0x7fffffff), std::nullopt);  // no such window
}

// Last: the window stays stopped only within this test.
TEST_F(RealDesktop, AStoppedProgramAnswersNull) {
  ASSERT_TRUE(eventually<ControlRect>([&] { return control_at_button(); }));
  ASSERT_EQ(::kill(gtk.pid, SIGSTOP), 0);
  EXPECT_EQ(control_at_button(), std::nullopt);
  EXPECT_EQ(read_address_bar(*backend_, gtk.xid), std::nullopt);
  ::kill(gtk.pid, SIGCONT);
  // It answers again once it runs.
  EXPECT_EQ(eventually<ControlRect>([&] { return control_at_button(); }), gtk.button);
}

}  // namespace
}  // namespace velko

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto window = velko::start_gtk_window();
  if (!window) {
    std::printf("SKIP: no GTK 3 window (python3-gi and gir1.2-gtk-3.0 give it)\n");
    return 77;
  }
  velko::gtk = *window;
  const int result = RUN_ALL_TESTS();
  ::kill(velko::gtk.pid, SIGCONT);
  ::kill(velko::gtk.pid, SIGTERM);
  ::pclose(velko::gtk.pipe);
  return result;
}
