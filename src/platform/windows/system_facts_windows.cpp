/*
 * Collects operating system, processor, memory, graphics and disk facts one after another, so a
 * query that fails leaves the facts from the other sources standing. The querying helpers report
 * failure as an empty optional or list, while the parsing functions work on text and numbers
 * alone, with no system call. Graphics joins two sources: identities parsed from hardware ids
 * filter the adapters DXGI lists, and PowerShell is asked only when none remains. No state is kept
 * between calls.
 */
#include "platform/windows/system_facts_windows.hpp"

#include <windows.h>

#include <dxgi.h>
#include <setupapi.h>

#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <cwctype>

#include "platform/windows/wide_text.hpp"

namespace velko {
namespace {

// GUID_DEVCLASS_DISPLAY, the display adapters' device setup class (devguid.h).
constexpr GUID kDisplayClass = {0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Asks for the size first, then reads. A value that is missing, is not a string, or outgrows the
// buffer between the two calls gives nullopt.
std::optional<std::string> registry_text(const wchar_t* value) {
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  DWORD bytes = 0;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size is in bytes and counts the ending zero: "Windows 10 Pro" takes 30 bytes, so the
  // buffer gets 16 characters, one to spare.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // A wstring keeps embedded zeros, so the terminator and the spare characters must be cut off
  // here or they would end up in the converted text.
  text.resize(std::wcslen(text.c_str()));
  return win::from_wide(text);
}

// Fills the registers in the order EAX, EBX, ECX, EDX with either compiler; the brand text depends
// on that order.
void cpuid(unsigned int leaf, std::array<unsigned int, 4>& registers) {
#if defined(_MSC_VER)
  std::array<int, 4> values{};
  __cpuid(values.data(), static_cast<int>(leaf));
  for (std::size_t i = 0; i < 4; ++i) registers[i] = static_cast<unsigned int>(values[i]);
#else
  __cpuid(leaf, registers[0], registers[1], registers[2], registers[3]);
#endif
}

std::optional<std::string> processor_brand() {
  std::array<unsigned int, 4> registers{};
  cpuid(0x80000000u, registers);
  // Leaf 0x80000000 returns the highest extended leaf in EAX. The brand needs 0x80000002 to
  // 0x80000004, so a lower answer means there is none to read.
  if (registers[0] < 0x80000004u) return std::nullopt;
  // Three leaves of 16 bytes make 48; the 49th stays zero and ends the text even when the
  // processor fills all the others.
  std::array<char, 49> brand{};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    cpuid(0x80000002u + leaf, registers);
    std::memcpy(brand.data() + leaf * 16, registers.data(), 16);
  }
  return std::string(brand.data());  // up to the first zero byte
}

std::optional<std::size_t> physical_core_count() {
  DWORD bytes = 0;
  ::GetLogicalProcessorInformation(nullptr, &bytes);
  // The call without a buffer is meant to fail: only this error tells that bytes now holds the
  // needed size.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> table(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
  bytes = static_cast<DWORD>(table.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!::GetLogicalProcessorInformation(table.data(), &bytes)) return std::nullopt;
  // The buffer had an entry to spare, so it is cut to what the second call wrote before anything
  // is counted.
  table.resize(bytes / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  // The table has one such entry per physical core, however many hardware threads share it;
  // entries for caches, packages and NUMA nodes are passed over.
  const auto cores = std::count_if(table.begin(), table.end(),
                                   [](const auto& entry) { return entry.Relationship == RelationProcessorCore; });
  return static_cast<std::size_t>(cores);
}

std::vector<PciIdentity> present_display_devices() {
  std::vector<PciIdentity> devices;
  HDEVINFO set = ::SetupDiGetClassDevsW(&kDisplayClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return devices;
  SP_DEVINFO_DATA device{};
  // SetupAPI checks this size to know the structure's version, so it must be set before the first
  // enumeration call.
  device.cbSize = sizeof device;
  for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    std::array<wchar_t, 2048> ids{};
    // Two characters of the zeroed buffer are held back from the call, so the list ends in two
    // zeros even if the stored data lacks them, and the walk below stops inside the array.
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, nullptr,
                                             reinterpret_cast<BYTE*>(ids.data()),
                                             static_cast<DWORD>((ids.size() - 2) * sizeof(wchar_t)), nullptr)) {
      continue;
    }
    // A list of texts, each ending in a zero, the list in a second one.
    for (const wchar_t* id = ids.data(); *id != L'\0'; id += std::wcslen(id) + 1) {
      // The first id that parses stands for the device. Windows lists hardware ids from the most
      // specific to the least, so this one is the likeliest to carry subsystem and revision.
      if (auto identity = pci_identity_from_hardware_id(id)) {
        devices.push_back(*identity);
        break;
      }
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return devices;
}

// The hardware adapters in DXGI's order that are present display devices.
std::vector<GraphicsAdapter> graphics_adapters() {
  std::vector<GraphicsAdapter> adapters;
  IDXGIFactory1* factory = nullptr;
  if (FAILED(::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return adapters;
  const std::vector<PciIdentity> present = present_display_devices();
  IDXGIAdapter1* adapter = nullptr;
  for (UINT index = 0; factory->EnumAdapters1(index, &adapter) != DXGI_ERROR_NOT_FOUND; ++index) {
    DXGI_ADAPTER_DESC1 description{};
    const bool described = SUCCEEDED(adapter->GetDesc1(&description));
    // The description is a copy, so the adapter can go at once; releasing it here covers every
    // continue below.
    adapter->Release();
    if (!described || (description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0) continue;
    const PciIdentity identity{description.VendorId, description.DeviceId, description.SubSysId, description.Revision};
    // All four numbers must agree. A subsystem or revision missing from the hardware id was read
    // as 0 and matches only an adapter that reports 0 too.
    if (std::find(present.begin(), present.end(), identity) == present.end()) continue;
    GraphicsAdapter entry;
    entry.vendor = graphics_vendor_name(description.VendorId);
    const std::wstring_view name(description.Description, std::wcslen(description.Description));
    if (!name.empty()) entry.name = win::from_wide(name);
    entry.memory_bytes = static_cast<std::uint64_t>(description.DedicatedVideoMemory);
    adapters.push_back(std::move(entry));
  }
  factory->Release();
  return adapters;
}

// Every mount path of every fixed or removable volume, in the system's order.
std::vector<DiskVolume> disks() {
  std::vector<DiskVolume> volumes;
  std::array<wchar_t, MAX_PATH + 1> volume{};
  HANDLE search = ::FindFirstVolumeW(volume.data(), static_cast<DWORD>(volume.size()));
  if (search == INVALID_HANDLE_VALUE) return volumes;
  do {
    DWORD length = 0;
    ::GetVolumePathNamesForVolumeNameW(volume.data(), nullptr, 0, &length);
    // In a do-while loop, continue goes to the condition, so skipping a volume here still moves
    // the search to the next one.
    if (length == 0) continue;
    std::wstring names(length, L'\0');
    if (!::GetVolumePathNamesForVolumeNameW(volume.data(), names.data(), length, &length)) continue;
    // The names lie one after another, each ending in a zero, with an empty one last; a volume
    // without a mount path yields only the empty one and adds nothing.
    for (const wchar_t* mount = names.c_str(); *mount != L'\0'; mount += std::wcslen(mount) + 1) {
      // The type by the mount path: Wine knows no type for a volume's own name.
      const UINT type = ::GetDriveTypeW(mount);
      if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
      ULARGE_INTEGER available{}, total{}, free{};
      if (!::GetDiskFreeSpaceExW(mount, &available, &total, &free)) continue;
      // The free space is the whole volume's; available, which can be lower under a user quota, is
      // not reported.
      volumes.push_back({win::from_wide(mount), total.QuadPart, free.QuadPart});
    }
  } while (::FindNextVolumeW(search, volume.data(), static_cast<DWORD>(volume.size())));
  ::FindVolumeClose(search);
  return volumes;
}

// Spelled out rather than left to std::isspace, which depends on the locale and is undefined for
// negative char values, such as UTF-8 bytes where char is signed.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads exactly the given number of digits after the first occurrence of key; a shorter text or a
// non-digit gives nullopt. With VEN_ and 4 digits, "10DE" runs 1, 16, 269, 4318, which is 0x10DE.
// Up to 8 digits fit the 32-bit value.
std::optional<std::uint32_t> hex_after(std::wstring_view text, std::wstring_view key, std::size_t digits) {
  const std::size_t at = text.find(key);
  if (at == std::wstring_view::npos || text.size() < at + key.size() + digits) return std::nullopt;
  std::uint32_t value = 0;
  for (wchar_t c : text.substr(at + key.size(), digits)) {
    if (!std::iswxdigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint32_t>(c <= L'9' ? c - L'0' : (std::towupper(c) - L'A') + 10);
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::string> windows_os_name(const std::optional<std::string>& product_name,
                                           const std::optional<std::string>& build_number) {
  if (!product_name) return std::nullopt;
  std::string name = *product_name;
  // At most nine digits are let through, so std::stoul can neither throw on the text nor overflow:
  // 999999999 fits a 32-bit unsigned long.
  const bool digits = build_number && !build_number->empty() && build_number->size() < 10 &&
                      build_number->find_first_not_of("0123456789") == std::string::npos;
  if (digits && std::stoul(*build_number) >= 22000) {
    constexpr std::string_view kOld = "Windows 10 ", kNew = "Windows 11 ";
    // Build 22631 turns "Windows 10 Pro" into "Windows 11 Pro", while 19045 leaves it. The space
    // in the pattern keeps a longer number such as "Windows 100" from matching. The search resumes
    // after the replaced text.
    for (std::size_t at = name.find(kOld); at != std::string::npos; at = name.find(kOld, at + kNew.size())) {
      name.replace(at, kOld.size(), kNew);
    }
  }
  return name;
}

std::optional<PciIdentity> pci_identity_from_hardware_id(std::wstring_view hardware_id) {
  if (!hardware_id.starts_with(L"PCI\\")) return std::nullopt;
  const auto vendor = hex_after(hardware_id, L"VEN_", 4);
  const auto device = hex_after(hardware_id, L"DEV_", 4);
  // Vendor and device are required; subsystem and revision fall back to 0, since the less specific
  // hardware ids omit them.
  if (!vendor || !device) return std::nullopt;
  return PciIdentity{*vendor, *device, hex_after(hardware_id, L"SUBSYS_", 8).value_or(0),
                     hex_after(hardware_id, L"REV_", 2).value_or(0)};
}

std::optional<std::string> graphics_vendor_name(std::uint32_t vendor_id) {
  // The graphics vendors of the PCI ID list (pci-ids.ucw.cz), as it names them.
  struct Vendor {
    std::uint32_t id;
    const char* name;
  };
  static constexpr Vendor kVendors[] = {
      {0x1002, "Advanced Micro Devices, Inc. [AMD/ATI]"},
      {0x102b, "Matrox Electronics Systems Ltd."},
      {0x10de, "NVIDIA Corporation"},
      {0x1414, "Microsoft Corporation"},
      {0x15ad, "VMware"},
      {0x1a03, "ASPEED Technology, Inc."},
      {0x1ab8, "Parallels, Inc."},
      {0x1af4, "Red Hat, Inc."},
      {0x5333, "S3 Graphics Ltd."},
      {0x8086, "Intel Corporation"},
      {0x80ee, "InnoTek Systemberatung GmbH"},
  };
  for (const auto& vendor : kVendors) {
    if (vendor.id == vendor_id) return std::string(vendor.name);
  }
  return std::nullopt;
}

std::vector<GraphicsAdapter> adapters_from_powershell(std::string_view output) {
  std::vector<GraphicsAdapter> adapters;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = trimmed(output.substr(0, end));
    // The last line may lack a newline. npos + 1 would wrap to 0, remove nothing and loop for
    // ever, so the whole rest is dropped instead.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty()) adapters.push_back({std::nullopt, std::string(line), std::nullopt});
  }
  return adapters;
}

SystemFacts gather_windows_system_facts(ProcessRunner* runner) {
  SystemFacts facts;
  facts.os_name = windows_os_name(registry_text(L"ProductName"), registry_text(L"CurrentBuildNumber"));
  facts.logical_processors = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  facts.first_processor_brand = processor_brand();
  facts.physical_cores = physical_core_count();
  MEMORYSTATUSEX memory{};
  // GlobalMemoryStatusEx fails unless the length is set beforehand.
  memory.dwLength = sizeof memory;
  if (::GlobalMemoryStatusEx(&memory)) facts.memory_bytes = memory.ullTotalPhys;
  facts.adapters = graphics_adapters();
  if (facts.adapters.empty() && runner != nullptr) {
    ProcessRequest request;
    request.program = "powershell";
    // If the lookup finds nothing, the bare name stays as the program to run.
    if (auto found = runner->find_program("powershell")) request.program = *found;
    request.arguments = {"-NoProfile", "-Command", "(Get-CimInstance Win32_VideoController).Name"};
    if (auto result = runner->run(request)) {
      // As UTF-8 with U+FFFD for what is not (the conversion replaces it).
      facts.adapters = adapters_from_powershell(win::from_wide(win::to_wide(result->standard_output)));
    }
  }
  facts.disks = disks();
  return facts;
}

}  // namespace velko
