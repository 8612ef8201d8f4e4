// The program file's own resources, read back the way the shell and the
// framework read them: the version block through GetFileVersionInfo, the
// icon group by its id (its six images and LoadImage at the sizes the
// windows and the tray take) and the common-controls manifest.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include "platform/windows/wide_text.hpp"

#include "wine_check.hpp"

namespace {

// Opens the test program's own resources with the Windows resource calls and checks version, icon
// and manifest one after another. The version strings are looked up in a block read from the file
// on disk, while icon and manifest are found in the loaded module. Each check returns early when
// its resource is missing, since the pointers that follow would have nothing to point at. This id
// names the icon group and is used to find it, to load it by size and to load it as the default
// icon.
constexpr int kIconGroup = 32512;

// The returned size leaves out the ending null, so resizing to it cuts the unused rest of the
// buffer.
std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(size);
  return path;
}

// Gives an empty vector both when there is no version block and when reading it fails, so callers
// have one case to test.
std::vector<std::uint8_t> version_block(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<std::uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data())) block.clear();
  return block;
}

// The path holds the language and code page as eight hex digits, 0000 and 04b0, the pair
// check_version finds under Translation. The value found points into the block and is copied
// before returning.
std::string string_value(std::vector<std::uint8_t>& block, std::wstring_view name) {
  const std::wstring query = L"\\StringFileInfo\\000004b0\\" + std::wstring(name);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0) return {};
  return velko::win::from_wide(static_cast<const wchar_t*>(value));
}

#pragma pack(push, 2)
// Packed to 2 bytes to match the stored layout of 14 bytes an entry. Default alignment would pad
// the struct to 16, and each entry after the first would be read from the wrong place.
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

void check_version(velko::wine::Check& check) {
  auto block = version_block(own_path());
  if (!check.that(!block.empty(), "GetFileVersionInfo reads the program's version block")) return;
  check.equal(string_value(block, L"CompanyName"), std::string("tarvin"), "CompanyName");
  check.equal(string_value(block, L"FileDescription"), std::string("Tarvin"), "FileDescription");
  check.equal(string_value(block, L"ProductName"), std::string("Tarvin"), "ProductName");
  check.equal(string_value(block, L"FileVersion"), std::string("0.9.32"), "FileVersion");
  check.equal(string_value(block, L"ProductVersion"), std::string("0.9.32"), "ProductVersion");
  void* value = nullptr;
  UINT length = 0;
  // Four bytes are one language and code page pair of two words, so a second translation would
  // fail here.
  if (check.that(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) && length == 4,
                 "one translation")) {
    const auto* pair = static_cast<const WORD*>(value);
    check.equal(pair[0], WORD{0x0000}, "language neutral");
    check.equal(pair[1], WORD{0x04b0}, "Unicode");
  }
  if (check.that(VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO),
                 "the fixed part")) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // Each half packs two 16-bit numbers, the higher part first: 0 and 9 give 0x00000009, then 32
    // and 0 give 0x00200000.
    check.equal(fixed->dwFileVersionMS, DWORD{(0u << 16) | 9u}, "the file version 0.9");
    check.equal(fixed->dwFileVersionLS, DWORD{32u << 16}, "the file version .32.0");
  }
}

void check_icon(velko::wine::Check& check) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(kIconGroup), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  if (!check.that(found != nullptr, "the icon group 32512")) return;
  // The memory belongs to the loaded module and is not freed.
  const auto* group = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, found)));
  // The group header is three words, reserved, type and count, so the count sits at byte 4 and the
  // entries start at byte 6.
  const WORD count = *reinterpret_cast<const WORD*>(group + 4);
  check.equal(count, WORD{6}, "six images");
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    GroupEntry entry;
    // Copied out rather than cast. The entry with index 1, for example, starts at 6 + 14 = 20.
    std::memcpy(&entry, group + 6 + i * sizeof(GroupEntry), sizeof entry);
    // The width is one byte and cannot hold 256, so the icon format stores that size as 0.
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
    check.equal(entry.bits, WORD{32}, "32-bit images");
    HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));  // RT_ICON
    if (!check.that(image != nullptr, "each image is in the file")) continue;
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, image)));
    // The size is tested first so that the four signature bytes are there to compare.
    const bool png = SizeofResource(self, image) > 8 && std::memcmp(bytes, "\x89PNG", 4) == 0;
    check.equal(png, sizes.back() == 256, "only the 256-pixel image is stored as PNG");
  }
  // The order counts too: the group must list its images from smallest to largest.
  check.equal(sizes, std::vector<int>{16, 24, 32, 48, 64, 256}, "the images' sizes");
  for (const int size : {16, 32, 256}) {
    // Loaded without LR_SHARED, so the icon belongs to the caller and is destroyed below.
    HANDLE icon = LoadImageW(self, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, size, size, 0);
    check.that(icon != nullptr, fmt::format("LoadImage gives the icon at {0} x {0}", size));
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
  // LoadIconW gives a shared icon, which must not be destroyed.
  HICON shared = LoadIconW(self, MAKEINTRESOURCEW(kIconGroup));
  check.that(shared != nullptr, "LoadIcon gives the default window icon");
}

void check_manifest(velko::wine::Check& check) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (!check.that(found != nullptr, "the application manifest")) return;
  // A resource need not end in a null, so its length comes from SizeofResource.
  const std::string_view text(static_cast<const char*>(LockResource(LoadResource(self, found))),
                              SizeofResource(self, found));
  check.that(text.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")") != std::string_view::npos,
             "it asks for the common controls 6.0.0.0");
  check.that(text.find(R"(processorArchitecture="*")") != std::string_view::npos, "for any processor");
}

}  // namespace

int test_resources() {
  velko::wine::Check check("resources");
  check_version(check);
  check_icon(check);
  check_manifest(check);
  return check.result();
}
