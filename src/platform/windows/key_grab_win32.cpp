/*
 * Registers system-wide shortcuts and reports their presses and releases to a handler. A hot key
 * belongs to the thread that registered it, so one thread owns a message-only window, and callers
 * reach it with blocking messages. That thread queues what happened under a mutex and writes a
 * byte to a socket; whoever watches the descriptor then calls dispatch_events, which runs the
 * handler on its own thread. Windows announces only the press of a hot key, so releases are found
 * by polling the key.
 */
#include "platform/windows/key_grab_win32.hpp"

// Winsock before windows.h, which would bring the older winsock.h.
#include <winsock2.h>

#include "platform/windows/socket_pair.hpp"

#include <windows.h>

#include <fmt/format.h>

#include <future>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velko {
namespace {

// Requests the grab's thread serves, and its release poll.
constexpr UINT kRegisterMessage = WM_APP + 1;
constexpr UINT kUnregisterMessage = WM_APP + 2;
constexpr UINT_PTR kReleaseTimer = 1;
constexpr UINT kReleasePollMs = 10;

std::string os_text(DWORD code) {
  return fmt::format("{} (os error {})", std::system_category().message(static_cast<int>(code)), code);
}

UINT hotkey_modifiers(std::uint8_t modifiers) {
  // A held combination fires once, not at the keyboard's repeat rate.
  UINT out = MOD_NOREPEAT;
  if (modifiers & kModCtrl) out |= MOD_CONTROL;
  if (modifiers & kModAlt) out |= MOD_ALT;
  if (modifiers & kModShift) out |= MOD_SHIFT;
  if (modifiers & kModSuper) out |= MOD_WIN;
  return out;
}

// The high bit is the key's state now; the low bit, about earlier presses, is masked out.
bool key_down(int vk) { return (static_cast<unsigned short>(GetAsyncKeyState(vk)) & 0x8000) != 0; }

}  // namespace

std::optional<std::uint8_t> virtual_key_for_code(std::string_view code) {
  const auto vk = [](int value) { return static_cast<std::uint8_t>(value); };
  // The virtual keys of letters and digits equal their ASCII codes: "KeyA" gives 0x41, "Digit7"
  // gives 0x37.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') return vk(code[3]);
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return vk(code[5]);
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return vk(VK_NUMPAD0 + (code[6] - '0'));
  // "F12" gives number 12 and so VK_F1 + 11; "F0" and "F25" give none.
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int number = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (number >= 1 && number <= 24) return vk(VK_F1 + number - 1);
    return std::nullopt;
  }
  static const std::map<std::string_view, int> kNamed = {
      {"Space", VK_SPACE},
      {"Enter", VK_RETURN},
      {"Tab", VK_TAB},
      {"Escape", VK_ESCAPE},
      {"Backspace", VK_BACK},
      {"Delete", VK_DELETE},
      {"Insert", VK_INSERT},
      {"Home", VK_HOME},
      {"End", VK_END},
      {"PageUp", VK_PRIOR},
      {"PageDown", VK_NEXT},
      {"ArrowUp", VK_UP},
      {"ArrowDown", VK_DOWN},
      {"ArrowLeft", VK_LEFT},
      {"ArrowRight", VK_RIGHT},
      {"Minus", VK_OEM_MINUS},
      {"Equal", VK_OEM_PLUS},
      {"BracketLeft", VK_OEM_4},
      {"BracketRight", VK_OEM_6},
      {"Backslash", VK_OEM_5},
      {"Semicolon", VK_OEM_1},
      {"Quote", VK_OEM_7},
      {"Backquote", VK_OEM_3},
      {"Comma", VK_OEM_COMMA},
      {"Period", VK_OEM_PERIOD},
      {"Slash", VK_OEM_2},
      {"IntlBackslash", VK_OEM_102},
      {"CapsLock", VK_CAPITAL},
      {"NumLock", VK_NUMLOCK},
      {"ScrollLock", VK_SCROLL},
      {"PrintScreen", VK_SNAPSHOT},
      {"Pause", VK_PAUSE},
      {"ContextMenu", VK_APPS},
      {"NumpadAdd", VK_ADD},
      {"NumpadSubtract", VK_SUBTRACT},
      {"NumpadMultiply", VK_MULTIPLY},
      {"NumpadDivide", VK_DIVIDE},
      {"NumpadDecimal", VK_DECIMAL},
      {"NumpadEnter", VK_RETURN},  // the same virtual key, told apart only by the extended flag
      {"NumpadEqual", VK_OEM_NEC_EQUAL},
      {"AudioVolumeUp", VK_VOLUME_UP},
      {"AudioVolumeDown", VK_VOLUME_DOWN},
      {"AudioVolumeMute", VK_VOLUME_MUTE},
      {"MediaPlayPause", VK_MEDIA_PLAY_PAUSE},
      {"MediaStop", VK_MEDIA_STOP},
      {"MediaTrackNext", VK_MEDIA_NEXT_TRACK},
      {"MediaTrackPrevious", VK_MEDIA_PREV_TRACK},
  };
  auto it = kNamed.find(code);
  if (it == kNamed.end()) return std::nullopt;
  return vk(it->second);
}

// What the caller's side and the window's thread share. The window and the thread keep its raw
// address, so it must outlive the thread; the destructor joins before the state goes.
struct Win32KeyGrab::State {
  struct Grab {
    Shortcut shortcut;
    int id = 0;
    std::uint8_t vk = 0;
    bool held = false;  // pressed and not yet seen released
  };
  // One call's arguments and answer, on the caller's stack. The pointer stays good because
  // SendMessageW returns only once the window's thread has dealt with it.
  struct Request {
    Shortcut shortcut;
    std::uint8_t vk = 0;
    std::expected<void, std::string> result;
  };

  Handler handler;
  std::mutex mutex;                   // guards grabs and fired
  std::map<std::string, Grab> grabs;  // by shortcut text; touched by the thread
  // Presses (true) and releases (false) in the order seen, until dispatch_events takes them.
  std::vector<std::pair<Shortcut, bool>> fired;
  // Ids only go up, even past a failed registration, so a WM_HOTKEY still queued for a removed
  // shortcut matches no grab.
  int next_id = 1;
  HWND window = nullptr;
  std::thread thread;
  SOCKET reader = INVALID_SOCKET, writer = INVALID_SOCKET;
  bool winsock = false;

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Creation itself sends messages, before run has stored the pointer.
    if (state == nullptr) return DefWindowProcW(window, message, w, l);
    switch (message) {
      case kRegisterMessage:
        state->add(window, *reinterpret_cast<Request*>(l));
        return 0;
      case kUnregisterMessage:
        state->remove(window, *reinterpret_cast<Request*>(l));
        return 0;
      case WM_HOTKEY:
        state->pressed(window, static_cast<int>(w));
        return 0;
      case WM_CLOSE:  // the grab ends: its thread leaves the loop
        PostQuitMessage(0);
        return 0;
      case WM_TIMER:
        if (w == kReleaseTimer) state->poll_releases(window);
        return 0;
      default:
        return DefWindowProcW(window, message, w, l);
    }
  }

  // Must run on the window's thread: RegisterHotKey refuses a window that another thread made.
  void add(HWND own, Request& request) {
    std::lock_guard lock(mutex);
    const std::string text = request.shortcut.text();
    if (grabs.contains(text)) {
      request.result = std::unexpected(fmt::format("{} is already registered", text));
      return;
    }
    const int id = next_id++;
    if (!RegisterHotKey(own, id, hotkey_modifiers(request.shortcut.modifiers), request.vk)) {
      const DWORD code = GetLastError();
      request.result = std::unexpected(code == ERROR_HOTKEY_ALREADY_REGISTERED
                                           ? fmt::format("{} is held by another program", text)
                                           : fmt::format("{} cannot be registered: {}", text, os_text(code)));
      return;
    }
    grabs.emplace(text, Grab{request.shortcut, id, request.vk, false});
    request.result = {};
  }

  void remove(HWND own, Request& request) {
    std::lock_guard lock(mutex);
    auto it = grabs.find(request.shortcut.text());
    // Removing a shortcut that was not registered counts as success.
    request.result = {};
    if (it == grabs.end()) return;
    UnregisterHotKey(own, it->second.id);
    // A shortcut let go of while held still reports its release.
    const bool held = it->second.held;
    if (held) fired.emplace_back(it->second.shortcut, false);
    grabs.erase(it);
    // The flag was copied earlier because the erase invalidates the iterator.
    if (held) signal();
  }

  void pressed(HWND own, int id) {
    {
      std::lock_guard lock(mutex);
      for (auto& [text, grab] : grabs) {
        if (grab.id != id || grab.held) continue;
        grab.held = true;
        fired.emplace_back(grab.shortcut, true);
      }
    }
    // The same window and timer id replace a running timer, so several held shortcuts share one
    // poll.
    SetTimer(own, kReleaseTimer, kReleasePollMs, nullptr);
    signal();
  }

  void poll_releases(HWND own) {
    bool any_held = false, released = false;
    {
      std::lock_guard lock(mutex);
      for (auto& [text, grab] : grabs) {
        if (!grab.held) continue;
        // Only the main key counts: with Ctrl+K, letting go of Ctrl while K stays down is not yet
        // a release.
        if (key_down(grab.vk)) {
          any_held = true;
          continue;
        }
        grab.held = false;
        released = true;
        fired.emplace_back(grab.shortcut, false);
      }
    }
    // With two shortcuts held and one let go, both flags are true: one release is queued and the
    // polling goes on for the other.
    if (!any_held) KillTimer(own, kReleaseTimer);
    if (released) signal();
  }

  // The byte's value means nothing; it only makes the reader readable. Several signals may be
  // drained by one dispatch.
  void signal() {
    const char byte = 1;
    send(writer, &byte, 1, 0);
  }

  bool make_socket_pair() { return win::loopback_socket_pair(reader, writer); }

  void close_sockets() {
    if (reader != INVALID_SOCKET) closesocket(reader);
    if (writer != INVALID_SOCKET) closesocket(writer);
    reader = writer = INVALID_SOCKET;
  }

  // Body of the window's thread. The window is made here because its messages go to the queue of
  // the thread that created it.
  void run(std::promise<HWND>& ready) {
    static const wchar_t* kClass = L"VelkoShortcutGrab";
    WNDCLASSW type{};
    type.lpfnWndProc = procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = kClass;
    RegisterClassW(&type);  // fails harmlessly when a previous grab registered it
    HWND created = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
    // Stored before the promise is kept, so no request can reach a window that has no state yet.
    if (created != nullptr) SetWindowLongPtrW(created, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The promise is a local of the constructor, which may return from here on, so nothing below
    // uses it.
    ready.set_value(created);
    if (created == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    {
      std::lock_guard lock(mutex);
      // Only the registering thread can give a hot key back, so this happens here and not in the
      // destructor. Shortcuts still held get no release event.
      for (const auto& [text, grab] : grabs) UnregisterHotKey(created, grab.id);
      grabs.clear();
    }
    DestroyWindow(created);
  }
};

// Any failure leaves the window null, which connected() reports and registration turns into an
// error.
Win32KeyGrab::Win32KeyGrab() : state_(std::make_unique<State>()) {
  WSADATA data;
  state_->winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!state_->winsock || !state_->make_socket_pair()) return;
  std::promise<HWND> ready;
  auto window = ready.get_future();
  State* state = state_.get();
  state_->thread = std::thread([state, &ready] { state->run(ready); });
  // Waits until the thread has made its window or failed; this also keeps the promise alive while
  // the thread needs it.
  state_->window = window.get();
}

// The thread is joined before the sockets close, since it may still write to one. A thread that
// got no window has left run by itself and needs no message.
Win32KeyGrab::~Win32KeyGrab() {
  if (state_->thread.joinable()) {
    if (state_->window != nullptr) PostMessageW(state_->window, WM_CLOSE, 0, 0);
    state_->thread.join();
  }
  state_->close_sockets();
  if (state_->winsock) WSACleanup();
}

bool Win32KeyGrab::connected() const { return state_->window != nullptr; }

// The handler is not under the mutex, so it must not be replaced while dispatch_events may be
// running on another thread.
void Win32KeyGrab::set_handler(Handler handler) { state_->handler = std::move(handler); }

int Win32KeyGrab::event_descriptor() const { return state_->window == nullptr ? -1 : static_cast<int>(state_->reader); }

void Win32KeyGrab::dispatch_events() {
  if (state_->window == nullptr) return;
  char drain[64];
  // Ends when recv has nothing more to give, which needs a non-blocking reader; a blocking one
  // would wait here. Draining comes before taking the events: an event queued after the swap
  // brings a later byte and another wake-up, while the other order could swallow the byte and
  // leave its event waiting.
  while (recv(state_->reader, drain, sizeof drain, 0) > 0) {
  }
  std::vector<std::pair<Shortcut, bool>> fired;
  {
    std::lock_guard lock(state_->mutex);
    // The events are moved out so that the handler runs without the lock. It may then register or
    // remove a shortcut, which waits for the window's thread, which in turn needs this mutex.
    fired.swap(state_->fired);
  }
  if (state_->handler)
    for (const auto& [shortcut, pressed] : fired) state_->handler(shortcut, pressed);
}

std::expected<void, std::string> Win32KeyGrab::register_shortcut(const Shortcut& shortcut) {
  if (state_->window == nullptr) return std::unexpected(std::string("no window for global shortcuts"));
  const auto vk = virtual_key_for_code(shortcut.code);
  if (!vk) return std::unexpected(fmt::format("{} names no key of this keyboard", shortcut.text()));
  State::Request request{shortcut, *vk, {}};
  // Blocks until add has filled in the result. The caller must not hold the mutex, or both threads
  // would wait on each other.
  SendMessageW(state_->window, kRegisterMessage, 0, reinterpret_cast<LPARAM>(&request));
  return request.result;
}

std::expected<void, std::string> Win32KeyGrab::unregister_shortcut(const Shortcut& shortcut) {
  if (state_->window == nullptr) return {};
  // The key stays 0 because remove looks the grab up by the shortcut's text alone.
  State::Request request{shortcut, 0, {}};
  SendMessageW(state_->window, kUnregisterMessage, 0, reinterpret_cast<LPARAM>(&request));
  return request.result;
}

// Reads the table directly under the lock, without a trip to the window's thread.
bool Win32KeyGrab::is_registered(const Shortcut& shortcut) {
  std::lock_guard lock(state_->mutex);
  return state_->grabs.contains(shortcut.text());
}

}  // namespace velko
