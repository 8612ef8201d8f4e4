// A plain X window that stands in for "the program under the buddy" in the
// end-to-end tests: it sits at the given geometry and prints every button and
// key press it receives as one JSON line on standard output, after a first
// {"type":"ready"} line once it is mapped. A key press also carries the text
// it types, read as an ordinary client reads it (through the input method,
// with the keyboard map as it is when the press is read), and the modifier
// state.
//
//   x_input_target <x> <y> <width> <height>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int number(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') {
    std::fprintf(stderr, "not a number: %s\n", text);
    std::exit(2);
  }
  return static_cast<int>(value);
}

// `text` as a JSON string body.
std::string json_escaped(const char* text, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: x_input_target <x> <y> <width> <height>\n");
    return 2;
  }
  const int x = number(argv[1]);
  const int y = number(argv[2]);
  const int width = number(argv[3]);
  const int height = number(argv[4]);
  std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x3c78d8;
  attributes.event_mask = ButtonPressMask | KeyPressMask | StructureNotifyMask;
  // Placed where asked: without a window manager nothing moves it, and with
  // override-redirect none would.
  attributes.override_redirect = True;
  Window window = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);
  XStoreName(display, window, "velko-input-target");
  XMapWindow(display, window);
  XIM method = XOpenIM(display, nullptr, nullptr, nullptr);
  XIC context = method != nullptr ? XCreateIC(method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                              XNClientWindow, window, XNFocusWindow, window, nullptr)
                                  : nullptr;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (XFilterEvent(&event, None) == True) continue;
    switch (event.type) {
      case MapNotify:
        std::printf("{\"type\":\"ready\",\"window\":%lu}\n", static_cast<unsigned long>(window));
        break;
      case ButtonPress:
        std::printf("{\"type\":\"ButtonPress\",\"button\":%u,\"x\":%d,\"y\":%d,\"x_root\":%d,\"y_root\":%d}\n",
                    event.xbutton.button, event.xbutton.x, event.xbutton.y, event.xbutton.x_root, event.xbutton.y_root);
        break;
      case KeyPress: {
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        const char* name = XKeysymToString(sym);
        char text[64];
        int length = 0;
        if (context != nullptr) {
          KeySym typed = NoSymbol;
          Status status = 0;
          length = Xutf8LookupString(context, &event.xkey, text, sizeof text, &typed, &status);
          if (status != XLookupChars && status != XLookupBoth) length = 0;
        }
        std::printf("{\"type\":\"KeyPress\",\"keycode\":%u,\"keysym\":\"%s\",\"state\":%u,\"text\":\"%s\"}\n",
                    event.xkey.keycode, name != nullptr ? name : "", event.xkey.state,
                    json_escaped(text, length).c_str());
        break;
      }
      default:
        break;
    }
  }
}
