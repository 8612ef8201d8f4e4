/*
 * Answers questions about the window in front and the process behind it, with window handles
 * carried as plain integers. The answers can be chained: a window gives a process id, the id an
 * image path, and the path a product version. A window or process can end between two calls, so a
 * failed query comes back as no value, or as an empty title, and not as an exception. Text is read
 * as UTF-16 into local buffers and converted on return.
 */
#include "platform/windows/foreground_win32.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/windows/wide_text.hpp"

#include <windows.h>

namespace velko {
namespace {

// The buffers the inspector reads into: a title longer than 255 units is
// cut by GetWindowTextW, a path longer than 519 units is not read at all.
constexpr int kTitleUnits = 256;
constexpr DWORD kPathUnits = 520;

HWND hwnd_of(WindowId window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

// The units up to the first NUL among the first `count`.
std::wstring_view up_to_nul(const wchar_t* units, std::size_t count) {
  const std::wstring_view all(units, count);
  // Without a NUL, find gives npos, which min brings back to the full count.
  return all.substr(0, std::min(all.find(L'\0'), all.size()));
}

class Win32Foreground final : public ForegroundFacility {
 public:
  std::optional<WindowId> foreground_window() override {
    HWND window = GetForegroundWindow();
    if (window == nullptr) return std::nullopt;
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(window));
  }

  std::optional<std::uint32_t> window_pid(WindowId window) override {
    DWORD pid = 0;
    // A handle that names no window gives thread id 0.
    if (GetWindowThreadProcessId(hwnd_of(window), &pid) == 0 || pid == 0) return std::nullopt;
    return static_cast<std::uint32_t>(pid);
  }

  std::string window_title(WindowId window) override {
    std::array<wchar_t, kTitleUnits> title{};
    const int count = GetWindowTextW(hwnd_of(window), title.data(), kTitleUnits);
    // Zero means an untitled window as well as a failed call; both give an empty string.
    if (count <= 0) return {};
    return win::from_wide(
        up_to_nul(title.data(), std::min<std::size_t>(static_cast<std::size_t>(count), title.size())));
  }

  std::optional<std::string> image_path(std::uint32_t pid) override {
    // The limited right is enough for the image name and is granted for more processes than the
    // full query right.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    std::array<wchar_t, kPathUnits> path{};
    // Goes in as the buffer's room and comes back as the length written, both in units.
    DWORD size = kPathUnits;
    const BOOL read = QueryFullProcessImageNameW(process, 0, path.data(), &size);
    CloseHandle(process);
    if (read == FALSE) return std::nullopt;
    return win::from_wide(up_to_nul(path.data(), std::min<std::size_t>(size, path.size())));
  }

  std::optional<ProductVersion> product_version(const std::string& path) override {
    const std::wstring wide = win::to_wide(path);
    if (wide.empty()) return std::nullopt;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> resource(size, 0);
    if (GetFileVersionInfoW(wide.c_str(), 0, size, resource.data()) == FALSE) return std::nullopt;
    // Will point into the resource buffer, so the numbers are copied out before that buffer goes.
    void* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(resource.data(), L"\\", &fixed, &length) == FALSE || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
      return std::nullopt;
    }
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    return product_version_of(info->dwProductVersionMS, info->dwProductVersionLS);
  }

  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

  // The tables already name the Windows executables.
  bool is_program(std::string_view exe, std::span<const std::string_view> windows_names) override {
    // An exact comparison, case included.
    return std::ranges::find(windows_names, exe) != windows_names.end();
  }
};

}  // namespace

ProductVersion product_version_of(std::uint32_t version_ms, std::uint32_t version_ls) {
  // For example, 0x000A0001 and 0x00020003 give 10, 1, 2, 3.
  return ProductVersion{static_cast<std::uint16_t>(version_ms >> 16), static_cast<std::uint16_t>(version_ms & 0xffff),
                        static_cast<std::uint16_t>(version_ls >> 16), static_cast<std::uint16_t>(version_ls & 0xffff)};
}

std::shared_ptr<ForegroundFacility> make_win32_foreground() { return std::make_shared<Win32Foreground>(); }

}  // namespace velko
