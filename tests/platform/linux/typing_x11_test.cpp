// Typing for the user on a real X server, read back by other clients the way
// they read keys: the project's X input target (through its input method)
// and a terminal. The text must arrive exactly, whatever the layout, and the
// keyboard map must be as it was once the typing ends, also when a typing
// program was killed and the next one starts.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/linux/desktop_x11.hpp"
#include "platform/linux/single_instance_unix.hpp"
#include "platform/linux/typing_keys_x11.hpp"
#include "support/child_run.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

extern char** environ;

namespace velko {
namespace {

using Clock = std::chrono::steady_clock;

template <class F>
bool wait_until(F ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string display_name() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr ? display : "";
}

// A child program whose standard output is read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    end(SIGTERM);
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The complete lines written so far.
  const std::vector<std::string>& lines() {
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out_, buffer, sizeof buffer)) > 0) {
      partial_.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
      }
    }
    return lines_;
  }
  void end(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

std::string output_of(const std::vector<std::string>& argv) { return testing::run_child(argv, {}, 60).out; }

std::string keyboard_map() { return output_of({"/usr/bin/xmodmap", "-pke"}); }

// What the input target shows of its key presses: the typed text, with a
// press made while Control or Alt is held written as <C-x> or <M-x>.
std::string arrived(const std::vector<std::string>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const auto line = nlohmann::json::parse(lines[i], nullptr, false);
    if (!line.is_object() || line.value("type", "") != "KeyPress") continue;
    const std::string keysym = line.value("keysym", "");
    const unsigned state = line.value("state", 0u);
    if (keysym.ends_with("_L") || keysym.ends_with("_R") || keysym == "ISO_Level3_Shift") continue;
    if ((state & (ControlMask | Mod1Mask)) != 0) {
      out +=
          fmt::format("<{}{}{}>", (state & ControlMask) != 0 ? "C-" : "", (state & Mod1Mask) != 0 ? "M-" : "", keysym);
    } else {
      out += line.value("text", "");
    }
  }
  return out;
}

// 500 characters of ordinary mixed text: words, capitals, accents, digits,
// punctuation, runs of repeats, a tab.
std::string mixed_text() {
  const std::vector<std::string> pieces = {
      "Hola, ¿cómo andás? ", "El 24/12 a las 19:15 ", "ñandú PINGÜINO ", "¡Qué lindo día! ", "aaaaaaaaaa ",
      "x=(3*4)+[5-2]; ",     "mail@velko.test ",      "Ünïcödé ",        "llamalo\tya ",     "😀👍 "};
  std::string text;
  std::size_t characters = 0;
  for (std::size_t i = 0; characters < 500; ++i) {
    const std::string& piece = pieces[i % pieces.size()];
    for (std::size_t k = 0; k < piece.size() && characters < 500; ++k) {
      const auto byte = static_cast<unsigned char>(piece[k]);
      text += piece[k];
      // Whole characters only: the continuation bytes follow their lead.
      while (k + 1 < piece.size() && (static_cast<unsigned char>(piece[k + 1]) & 0xc0) == 0x80) text += piece[++k];
      characters += (byte & 0xc0) != 0x80;
    }
  }
  return text;
}

// More different characters than the keyboard map has free codes, each
// twice, the second time in the opposite order.
std::string more_than_free_codes() {
  std::u32string characters;
  for (char32_t c = U'\u4e00'; c < U'\u4e00' + 60; ++c) characters += c;
  characters += std::u32string(characters.rbegin(), characters.rend());
  std::string text;
  for (const char32_t c : characters) {
    text += static_cast<char>(0xe0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (c & 0x3f));
  }
  return text;
}

class Typing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_FALSE(display_name().empty()) << "run through tests/support/with-xvfb";
    // A runtime folder of the test's own: the record of borrowed codes goes there.
    char folder[] = "/tmp/velko-typing-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    runtime_ = folder;
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
  }
  static void TearDownTestSuite() {
    std::error_code error;
    std::filesystem::remove_all(runtime_, error);
  }

  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    output_of({"/usr/bin/setxkbmap", "-layout", "us"});
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  static std::filesystem::path record() { return typing_keys_record(*private_runtime_folder(), display_name()); }

  // The next start of the program: a process that opens the desktop.
  static int next_start() { return testing::run_child({VELKO_TYPING_KEYS_HELPER, "--start"}, {}, 60).exit_code; }

  std::shared_ptr<DesktopBackend> start_backend() {
    auto backend = open_x11_desktop(display_name());
    EXPECT_TRUE(backend) << backend.error();
    return backend ? *backend : nullptr;
  }

  // Gives the keyboard focus to the input target once it reports its window.
  bool focus_when_shown(Child& target) {
    if (!wait_until([&] { return !target.lines().empty(); })) return false;
    const auto ready = nlohmann::json::parse(target.lines().front());
    XSetInputFocus(display_, ready.at("window").get<::Window>(), RevertToParent, CurrentTime);
    XSync(display_, False);
    return true;
  }

  static inline std::filesystem::path runtime_;
  Display* display_ = nullptr;
};

// A step of the user's session: a text typed, or a combination pressed.
struct Step {
  std::string text;
  std::vector<Key> combo;
  std::string shows;  // what the window reads
};

TEST_F(Typing, TextArrivesExactlyInAnyLayoutAndTheMapIsGivenBack) {
  const Key control = Key::of(NamedKey::control);
  const Key alt = Key::of(NamedKey::alt);
  const std::string mixed = mixed_text();
  const std::vector<Step> steps = {
      {"echo hola desde velko que tal lleeess", {}, "echo hola desde velko que tal lleeess"},
      {std::string(60, 'o') + std::string(40, 'e') + std::string(30, 's') + "llllll", {}, ""},
      {"", {control, Key::of(U'a')}, "<C-a>"},
      {"Mostrarle en qué eso MAYÚSCULAS Y Minúsculas", {}, "Mostrarle en qué eso MAYÚSCULAS Y Minúsculas"},
      {"ñ á é í ó ú ü ¿ ¡", {}, "ñ á é í ó ú ü ¿ ¡"},
      {"", {alt, Key::of(U'x')}, "<M-x>"},
      {"un emoji: 😀 y otro 🎉", {}, "un emoji: 😀 y otro 🎉"},
      {"", {control, Key::of(U's')}, "<C-s>"},
      {mixed, {}, mixed},
      {"", {control, Key::of(U'ñ')}, "<C-ntilde>"},
      {more_than_free_codes(), {}, ""},
      {"fin.", {}, "fin."},
  };
  // The layout of the server's default, and one whose characters sit at
  // the Shift and AltGr levels (@ is AltGr+2, ñ has its own key).
  for (const std::string layout : {"us", "es"}) {
    SCOPED_TRACE(layout);
    ASSERT_EQ(testing::run_child({"/usr/bin/setxkbmap", "-layout", layout}, {}, 60).exit_code, 0);
    const std::string before = keyboard_map();
    ASSERT_FALSE(before.empty());
    auto backend = start_backend();
    ASSERT_TRUE(backend);
    Child target({VELKO_X_INPUT_TARGET, "300", "300", "400", "300"});
    ASSERT_TRUE(focus_when_shown(target)) << "the target never showed";
    for (const Step& step : steps) {
      const std::string shows = step.shows.empty() ? step.text : step.shows;
      const std::size_t from = target.lines().size();
      // Each command opens its own device and closes it before it answers.
      auto device = backend->input->open_device();
      ASSERT_TRUE(device) << device.error();
      if (!step.text.empty()) {
        ASSERT_TRUE((*device)->type_text(step.text));
      } else {
        for (std::size_t k = 0; k + 1 < step.combo.size(); ++k) ASSERT_TRUE((*device)->press(step.combo[k]));
        ASSERT_TRUE((*device)->click(step.combo.back()));
        for (std::size_t k = step.combo.size() - 1; k-- > 0;) ASSERT_TRUE((*device)->release(step.combo[k]));
      }
      device->reset();
      wait_until([&] { return arrived(target.lines(), from).size() >= shows.size(); });
      EXPECT_EQ(arrived(target.lines(), from), shows);
    }
    EXPECT_EQ(keyboard_map(), before);
    EXPECT_FALSE(std::filesystem::exists(record()));
  }
}

// The window of a top-level client named `title`, once it is viewable.
::Window viewable_window(Display* display, const std::string& title) {
  ::Window found = 0;
  wait_until([&] {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes{};
      if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
        if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable)
          found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found != 0;
  });
  return found;
}

TEST_F(Typing, ATerminalReadsTheTextAsTyped) {
  const std::string before = keyboard_map();
  char folder[] = "/tmp/velko-terminal-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::filesystem::path file = std::filesystem::path(folder) / "typed.txt";
  ::setenv("LC_ALL", "C.UTF-8", 1);
  Child terminal({"/usr/bin/xterm", "-u8", "-T", "velko-terminal", "-geometry", "160x20+0+0", "-e", "/bin/sh", "-c",
                  "exec cat > \"$0\"", file.string()});
  const ::Window window = viewable_window(display_, "velko-terminal");
  ASSERT_NE(window, 0u) << "the terminal never showed";
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XSync(display_, False);
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  const std::vector<std::string> lines = {
      "echo hola desde Velko, que tal",
      std::string(50, 'l') + std::string(50, 'e') + "sss",
      "ñ á é í ó ú ü ¿ ¡ Ñ",
      "emoji 😀",
      mixed_text(),
  };
  std::string expected;
  for (const std::string& line : lines) {
    auto device = backend->input->open_device();
    ASSERT_TRUE(device) << device.error();
    ASSERT_TRUE((*device)->type_text(line + "\n"));
    expected += line + "\n";
  }
  const auto read = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  wait_until([&] { return read().size() >= expected.size(); });
  EXPECT_EQ(read(), expected);
  EXPECT_EQ(keyboard_map(), before);
  std::filesystem::remove_all(folder);
}

// Typing runs off the UI thread, so two typings of the program can overlap:
// the second waits for the first instead of taking the same free codes.
TEST_F(Typing, TwoTypingsAtOnceTakeTurns) {
  const std::string before = keyboard_map();
  auto backend = start_backend();
  ASSERT_TRUE(backend);
  Child target({VELKO_X_INPUT_TARGET, "300", "300", "400", "300"});
  ASSERT_TRUE(focus_when_shown(target)) << "the target never showed";
  const std::size_t from = target.lines().size();
  const std::string first = "¿Qué tal? ¡Ñandú! áéíóú ÁÉÍÓÚ";
  const std::string second = "αβγδεζηθικλμν ¿listo? ξοπρστυφχψω";
  std::vector<std::thread> typings;
  for (const std::string* text : {&first, &second}) {
    typings.emplace_back([&backend, text] {
      auto device = backend->input->open_device();
      ASSERT_TRUE(device) << device.error();
      EXPECT_TRUE((*device)->type_text(*text));
    });
  }
  for (std::thread& typing : typings) typing.join();
  const std::size_t whole = first.size() + second.size();
  wait_until([&] { return arrived(target.lines(), from).size() >= whole; });
  const std::string shows = arrived(target.lines(), from);
  EXPECT_TRUE(shows == first + second || shows == second + first) << shows;
  EXPECT_EQ(keyboard_map(), before);
}

TEST_F(Typing, CodesLeftByAKilledProgramAreGivenBackAtTheNextStart) {
  const std::string before = keyboard_map();
  Child helper({VELKO_TYPING_KEYS_HELPER, "ñ¿😀"});
  ASSERT_TRUE(wait_until([&] { return !helper.lines().empty(); })) << "the helper never borrowed";
  ASSERT_EQ(helper.lines().front(), "borrowed");
  helper.end(SIGKILL);
  const std::string left = keyboard_map();
  EXPECT_NE(left, before);
  EXPECT_TRUE(std::filesystem::exists(record()));
  ASSERT_EQ(next_start(), 0);
  EXPECT_EQ(keyboard_map(), before);
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(Typing, ACodeChangedSinceTheRecordIsLeftAlone) {
  const std::string before = keyboard_map();
  Child helper({VELKO_TYPING_KEYS_HELPER, "ñ"});
  ASSERT_TRUE(wait_until([&] { return !helper.lines().empty(); }));
  helper.end(SIGKILL);
  // The user maps the borrowed code to something else before the next start.
  std::ifstream in(record());
  unsigned code = 0;
  ASSERT_TRUE(in >> code);
  KeySym theirs[2] = {XK_F20, XK_F20};
  XChangeKeyboardMapping(display_, static_cast<KeyCode>(code), 2, theirs, 1);
  XSync(display_, False);
  ASSERT_EQ(next_start(), 0);
  int per_code = 0;
  KeySym* now = XGetKeyboardMapping(display_, static_cast<KeyCode>(code), 1, &per_code);
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now[0], static_cast<KeySym>(XK_F20));
  XFree(now);
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(display_, static_cast<KeyCode>(code), 2, none, 1);
  XSync(display_, False);
  EXPECT_EQ(keyboard_map(), before);
}

}  // namespace
}  // namespace velko
