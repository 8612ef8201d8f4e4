// The program in front and the address-bar walk, side by side with what a
// user would run for the same answers: `active_app` against a shell script
// of xdotool, xprop and readlink; `read_address_bar` over a GTK window of
// 600 accessible elements, its entry last, against the same breadth-first
// walk in pyatspi (timed inside Python, without its start). Prints
// milliseconds per run (median) and the ratio ours / theirs.
//
//   tests/support/with-xvfb -- tests/support/with-a11y-bus -- build/dev/bench/inspection_bench

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "median_time.hpp"

#include "common/json.hpp"
#include "desktop/active_app.hpp"
#include "desktop/automation_probes.hpp"
#include "platform/linux/desktop_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

namespace fs = std::filesystem;
using namespace velko;
using bench::median_ms;

namespace {

constexpr int kWidgets = 600;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) fail("cannot run: " + command);
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (::pclose(pipe) != 0) fail("failed: " + command + "\n" + out);
  return out;
}

struct GtkWindow {
  FILE* pipe = nullptr;
  Record report;
};

GtkWindow start_window(const std::string& arguments) {
  const std::string command = fmt::format("exec /usr/bin/python3 {} {}", VELKO_GTK_TEST_WINDOW, arguments);
  GtkWindow window;
  window.pipe = ::popen(command.c_str(), "r");
  char line[4096];
  if (window.pipe == nullptr || std::fgets(line, sizeof line, window.pipe) == nullptr)
    fail("no GTK window (python3-gi, gir1.2-gtk-3.0)");
  auto report = parse_record(line);
  if (!report) fail("the GTK window's report is not JSON");
  window.report = *report;
  return window;
}

void stop_window(GtkWindow& window) {
  ::kill(window.report["pid"].get<pid_t>(), SIGTERM);
  ::pclose(window.pipe);
}

// _NET_ACTIVE_WINDOW, and _NET_SUPPORTED naming it, as a window manager
// would publish them: xdotool asks for both.
void activate(Display* display, unsigned long window) {
  const ::Window root = DefaultRootWindow(display);
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&active), 1);
  XChangeProperty(display, root, active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&window), 1);
  XSync(display, False);
}

const char* kUserScript = R"(w=$(xdotool getactivewindow) && xdotool getwindowname "$w" && )"
                          R"(p=$(xprop -id "$w" _NET_WM_PID | sed 's/.* = //') && readlink "/proc/$p/exe")";

// The same walk as read_address_bar: the frame named like the window,
// breadth first, the first editable text that is not blank; `runs` times,
// the median in milliseconds on standard output.
const char* kPyatspiWalk = R"(
import collections, sys, time
import pyatspi
pid, title, runs = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])

def walk():
    desktop = pyatspi.Registry.getDesktop(0)
    app = next(a for a in (desktop.getChildAtIndex(i) for i in range(desktop.childCount)) if a.get_process_id() == pid)
    frames = [app.getChildAtIndex(i) for i in range(app.childCount)]
    frame = next((f for f in frames if f.name == title), frames[0])
    queue, count = collections.deque([frame]), 0
    while queue:
        element = queue.popleft()
        count += 1
        if count > 600:
            return None
        role = element.getRole()
        if role == pyatspi.ROLE_ENTRY or (role == pyatspi.ROLE_TEXT and element.getState().contains(pyatspi.STATE_EDITABLE)):
            text = element.queryText().getText(0, -1)
            if text.strip():
                return text
        for i in range(element.childCount):
            queue.append(element.getChildAtIndex(i))
    return None

assert walk() == "hoja.example/larga"
times = []
for _ in range(runs):
    start = time.perf_counter()
    walk()
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print(times[len(times) // 2])
)";

}  // namespace

int main() {
  for (const char* tool : {"xdotool", "xprop", "readlink"}) {
    if (std::system(fmt::format("command -v {} >/dev/null", tool).c_str()) != 0)
      fail(fmt::format("{} is missing (scripts/install-deps installs it)", tool));
  }
  if (std::system("/usr/bin/python3 -c 'import pyatspi' 2>/dev/null") != 0)
    fail("pyatspi is missing (python3-pyatspi)");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) fail("no X display: run under tests/support/with-xvfb");
  auto backend = open_x11_desktop(DisplayString(display));
  if (!backend) fail(backend.error());

  std::printf("%-40s %10s %10s %8s\n", "case", "ours ms", "theirs ms", "ratio");
  {
    GtkWindow window = start_window("--title 'Presupuesto 2025'");
    activate(display, window.report["xid"].get<unsigned long>());
    // Both answer the same: the title, and the executable's path.
    const auto answer = active_app(**backend);
    const std::string script_answer = run(kUserScript);
    if (!answer || script_answer.find(answer->title + "\n") != 0 ||
        fs::path(
            script_answer.substr(script_answer.find('\n') + 1, script_answer.size() - script_answer.find('\n') - 2))
                .filename() != answer->exe)
      fail("active_app and the script disagree: " + script_answer);
    const double ours = median_ms(201, [&] { (void)active_app(**backend); });
    const double theirs = median_ms(21, [&] { (void)run(kUserScript); });
    std::printf("%-40s %10.3f %10.3f %8.4f\n", "active_app / xdotool+xprop+readlink", ours, theirs, ours / theirs);
    stop_window(window);
  }
  {
    GtkWindow window = start_window(fmt::format("--widgets {}", kWidgets));
    const auto xid = window.report["xid"].get<WindowId>();
    // The window registers with the accessibility bus on its own schedule.
    for (int attempt = 0; attempt < 200 && !read_address_bar(**backend, xid); ++attempt) ::usleep(50000);
    if (read_address_bar(**backend, xid) != "hoja.example/larga") fail("read_address_bar did not find the entry");
    const double ours = median_ms(15, [&] { (void)read_address_bar(**backend, xid); });
    const fs::path script = fs::temp_directory_path() / fmt::format("velko-inspection-walk-{}.py", ::getpid());
    std::ofstream(script) << kPyatspiWalk;
    const double theirs =
        std::stod(run(fmt::format("/usr/bin/python3 {} {} '{}' 15", script.string(), window.report["pid"].get<pid_t>(),
                                  window.report["title"].get<std::string>())));
    fs::remove(script);
    std::printf("%-40s %10.3f %10.3f %8.4f\n", "read_address_bar / pyatspi, 600 elements", ours, theirs, ours / theirs);
    std::printf("%-40s %10.4f %10.4f\n", "  per element", ours / kWidgets, theirs / kWidgets);
    stop_window(window);
  }
  XCloseDisplay(display);
  return 0;
}
