// The key round trip the keyboard watchers depend on: a key injected by
// the desktop backend until the key-state backend reports it held, then its
// release until it reports nothing. Built twice: for Linux (XTest, then
// XQueryKeymap on the X server) and for Windows (SendInput, then
// GetAsyncKeyState), and run side by side by bench/key_round_trip.sh.
//   key_round_trip_bench [trips]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include "platform/windows/desktop_win32.hpp"
#include "platform/windows/key_state_win32.hpp"
#else
#include "platform/linux/desktop_x11.hpp"
#include "platform/linux/key_state_x11.hpp"
#endif

namespace {

using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
constexpr const char* kName = "SendInput -> GetAsyncKeyState (Wine)";
velko::DesktopChoice open_desktop() { return velko::open_win32_desktop(); }
std::unique_ptr<velko::KeyboardState> open_keyboard() { return velko::open_win32_keyboard_state(); }
#else
constexpr const char* kName = "XTest -> XQueryKeymap (Xvfb)";
velko::DesktopChoice open_desktop() { return velko::make_desktop_backend(); }
std::unique_ptr<velko::KeyboardState> open_keyboard() { return velko::open_x11_keyboard_state(); }
#endif

// Spins until the key's state is `held`; false after two seconds.
bool until(velko::KeyboardState& keyboard, bool held) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    const auto keys = keyboard.keys();
    if (keys && keys->ordinary == held) return true;
  }
  return false;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  auto desktop = open_desktop();
  auto keyboard = open_keyboard();
  if (!desktop || !keyboard) {
    std::fprintf(stderr, "no desktop: %s\n", desktop ? "the key state cannot be read" : desktop.error().c_str());
    return 1;
  }
  auto device = (*desktop)->input->open_device();
  if (!device) {
    std::fprintf(stderr, "no input device: %s\n", device.error().c_str());
    return 1;
  }
  const velko::Key key = velko::Key::of(U'k');
  std::vector<double> press_us, release_us;
  for (int i = 0; i < trips + trips / 10; ++i) {  // the first tenth warms up
    const auto start = Clock::now();
    if (!(*device)->press(key) || !until(*keyboard, true)) {
      std::fprintf(stderr, "the press was not seen\n");
      return 1;
    }
    const auto seen = Clock::now();
    if (!(*device)->release(key) || !until(*keyboard, false)) {
      std::fprintf(stderr, "the release was not seen\n");
      return 1;
    }
    const auto gone = Clock::now();
    if (i < trips / 10) continue;
    press_us.push_back(std::chrono::duration<double, std::micro>(seen - start).count());
    release_us.push_back(std::chrono::duration<double, std::micro>(gone - seen).count());
  }
  std::printf("%-38s %6d trips  press seen: median %8.1f us, p90 %8.1f us  release seen: median %8.1f us\n", kName,
              trips, percentile(press_us, 0.5), percentile(press_us, 0.9), percentile(release_us, 0.5));
  return 0;
}
