// The program in front, read from a window this test creates and brings to
// the front, and the version quad of the version resource.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/windows/foreground_win32.hpp"
#include "platform/windows/wide_text.hpp"
#include "wine_check.hpp"
#include "wine_programs.hpp"

#include <windows.h>

namespace {

using velko::ProductVersion;
using velko::wine::Check;

// Pumps this thread's messages until `done` holds or 5 s have passed.
template <class Done>
bool pump_until(Done done) {
  // A steady clock keeps the limit at five seconds even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    // The condition is tried before the clock, so one that already holds succeeds without any
    // wait.
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    // Sleeps until a message arrives or 20 ms pass. Without the wait the loop would spin; without
    // the timeout a change that brings no message to this thread would go unseen.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// The window belongs to the calling thread, so pump_until must run on that same thread for its
// messages to be handled. Returns null if creation fails; otherwise the caller destroys the
// window.
HWND make_window(const wchar_t* title) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VelkoForegroundTest";
  RegisterClassW(&window_class);  // already there on a second run
  return CreateWindowExW(0, window_class.lpszClassName, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                         nullptr, nullptr, window_class.hInstance, nullptr);
}

// The handle's own number serves as the id, which lets a handle be compared directly with what
// foreground_window() returns.
velko::WindowId id_of(HWND window) { return static_cast<velko::WindowId>(reinterpret_cast<std::uintptr_t>(window)); }

}  // namespace

// The version arithmetic comes first because it needs no window. The window then serves the
// foreground, process and title checks, and is destroyed only at the end so that its stale id can
// be asked about once more.
int test_foreground_win32() {
  Check check("foreground_win32");

  struct VersionCase {
    std::uint32_t ms, ls;
    ProductVersion expected;
  };
  // Each 32-bit half holds two 16-bit numbers, the high one first: 0x000A0000 gives 10 and 0,
  // 0x4A610001 gives 19041 and 1. The row of set bits shows that the words are read unsigned, as
  // 65535 and not -1.
  constexpr std::array<VersionCase, 3> kVersions{{
      {0x000A0000, 0x4A610001, {10, 0, 19041, 1}},
      {0xFFFFFFFF, 0xFFFF0000, {65535, 65535, 65535, 0}},
      {0, 0, {0, 0, 0, 0}},
  }};
  for (const auto& c : kVersions)
    check.equal(velko::product_version_of(c.ms, c.ls) == c.expected, true, "version quad");

  auto facility = velko::make_win32_foreground();
  const std::string title = "Título de prueba ✓";
  // The temporary wide string lives until the end of this statement, long enough for the window to
  // be created from its pointer.
  HWND window = make_window(velko::win::to_wide(title).c_str());
  if (!check.that(window != nullptr, "the test window is created")) return check.result();
  SetForegroundWindow(window);
  // Coming to the front may take a while and needs this thread to answer messages, so the state is
  // polled while pumping.
  const bool in_front = pump_until([&] { return facility->foreground_window() == id_of(window); });
  check.that(in_front, "the test window is in front");

  check.equal(facility->own_pid(), static_cast<std::uint32_t>(GetCurrentProcessId()), "own process");
  check.equal(facility->window_pid(id_of(window)).value_or(0), facility->own_pid(), "the window's process");
  check.equal(facility->window_title(id_of(window)), title, "the window's title, as UTF-8");
  // GetWindowTextW with 256 units keeps 255 and the NUL.
  SetWindowTextW(window, std::wstring(300, L'a').c_str());
  check.equal(facility->window_title(id_of(window)), std::string(255, 'a'), "a long title is cut");

  std::array<wchar_t, 520> module{};
  const DWORD module_units = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  // The returned length leaves out the closing NUL, so the view covers the path alone and not the
  // rest of the zeroed array.
  const std::string own_path = velko::win::from_wide(std::wstring_view(module.data(), module_units));
  check.equal(facility->image_path(facility->own_pid()).value_or("(none)"), own_path, "own image path");
  check.that(!facility->image_path(0xFFFFFFF0u).has_value(), "no image path for a process that does not exist");
  // The test program carries the program file's version block; the child
  // program beside it carries none.
  const auto own_version = facility->product_version(own_path);
  check.that(own_version == velko::ProductVersion{0, 9, 32, 0}, "the program file's own product version");
  const std::string child = velko::win::from_wide(velko::wine::child_program().wstring());
  check.that(!facility->product_version(child).has_value(), "no version without a version resource");
  check.that(!facility->product_version("C:\\no such folder\\no such.exe").has_value(), "no version of no file");

  std::array<wchar_t, MAX_PATH> system{};
  const UINT system_units = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
  const std::string kernel = velko::win::from_wide(std::wstring_view(system.data(), system_units)) + "\\kernel32.dll";
  const auto kernel_version = facility->product_version(kernel);
  // The exact number depends on the system the test runs on, so only a major version above zero is
  // asked for.
  check.that(kernel_version.has_value() && kernel_version->major > 0, "a system library's product version");

  constexpr std::array<std::string_view, 2> kBrowsers{"chrome.exe", "msedge.exe"};
  check.that(facility->is_program("chrome.exe", kBrowsers), "a named program");
  check.that(!facility->is_program("chrome", kBrowsers), "the Windows names are matched whole");

  DestroyWindow(window);
  // The variable still holds the old handle value. The two answers differ in kind: the process id
  // is absent, while the title is an empty string.
  check.that(!facility->window_pid(id_of(window)).has_value(), "no process for a window that is gone");
  check.equal(facility->window_title(id_of(window)), std::string(), "no title for a window that is gone");
  return check.result();
}
