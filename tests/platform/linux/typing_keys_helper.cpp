// A typing program that dies with keycodes borrowed, for the typing tests:
// it borrows a code for each character of its argument (characters the
// keyboard map lacks), prints "borrowed" and waits to be killed. With
// --start it is the program's next start instead: it opens the desktop of
// $DISPLAY and ends.
//
//   typing_keys_helper <characters>
//   typing_keys_helper --start

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/desktop_x11.hpp"
#include "platform/linux/single_instance_unix.hpp"
#include "platform/linux/typing_keys_x11.hpp"

#include <X11/Xlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: typing_keys_helper <characters>\n");
    return 2;
  }
  const char* name = std::getenv("DISPLAY");
  if (std::string(argv[1]) == "--start") return name != nullptr && velko::open_x11_desktop(name) ? 0 : 1;
  Display* display = XOpenDisplay(nullptr);
  auto runtime = velko::private_runtime_folder();
  if (display == nullptr || name == nullptr || !runtime) {
    std::fprintf(stderr, "no X display or runtime folder\n");
    return 1;
  }
  velko::TypingKeys keys(display, velko::typing_keys_record(*runtime, name));
  const std::string text = argv[1];
  std::vector<KeySym> syms;
  for (std::size_t i = 0; i < text.size();) {
    // One UTF-8 character at a time, as its Unicode keysym.
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    unsigned long c = length == 1 ? lead : lead & (0x7fu >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += length;
    syms.push_back(c <= 0xff ? c : 0x01000000 | c);
  }
  if (!keys.prepare(syms)) return 1;
  std::printf("borrowed\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
