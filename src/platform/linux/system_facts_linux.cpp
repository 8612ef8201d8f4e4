// The computer's facts on Linux.

#include <cpuid.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

extern "C" {
#include <pci/pci.h>
}

#include "common/file_io.hpp"
#include "common/white_space.hpp"
#include "platform/linux/system_facts_linux.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// A read that fails becomes nullopt, so callers treat a missing sysfs or release file as an
// unknown fact, not an error.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = read_file_bytes(path, 1 << 20);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// os-release values: optionally quoted, backslash escaping the next character.
std::string release_value(std::string_view raw) {
  raw = trim_white_space(raw);
  // Quotes come off only as a matching pair; the size check keeps a lone quote from counting as
  // both ends.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    raw = raw.substr(1, raw.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept. The raw text a\$b comes out
    // as a$b.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    out.push_back(raw[i]);
  }
  return out;
}

std::optional<std::string> processor_brand() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0x80000000 returns the highest extended leaf in eax; the brand text needs leaves
  // 0x80000002 to 0x80000004, so a lower answer means there is none.
  if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000004u) return std::nullopt;
  // Three leaves of 16 bytes fill 48; the 49th stays zero and ends the string even when the brand
  // uses them all.
  std::array<char, 49> brand{};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    std::array<unsigned int, 4> regs{};
    __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
    std::memcpy(brand.data() + leaf * 16, regs.data(), 16);
  }
  return std::string(brand.data());  // up to the first zero byte
}

// Counts distinct package and core pairs: threads of one core share a pair, while core ids may
// repeat between packages. Two packages of four cores with two threads each give 16 folders but 8
// pairs.
std::optional<std::size_t> physical_core_count() {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code error;
  for (fs::directory_iterator it("/sys/devices/system/cpu", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Takes cpu0 or cpu12, but passes over cpufreq and cpuidle, whose tails are not digits.
    if (name.size() < 4 || !name.starts_with("cpu") || name.find_first_not_of("0123456789", 3) != std::string::npos) {
      continue;
    }
    auto package = read_text(it->path() / "topology" / "physical_package_id");
    auto core = read_text(it->path() / "topology" / "core_id");
    if (package && core) cores.emplace(std::string(trim_white_space(*package)), std::string(trim_white_space(*core)));
  }
  // With no readable topology the count is unknown, which must not be reported as zero cores.
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

// Base 16 accepts the 0x prefix that sysfs writes. Text without digits, or a number too large,
// makes stoul throw and reads as none.
std::optional<unsigned long> hex_value(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    return std::stoul(std::string(trim_white_space(*text)), nullptr, 16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Display-class PCI devices from sysfs, named from the PCI ID list.
std::vector<GraphicsAdapter> graphics_adapters() {
  std::vector<GraphicsAdapter> adapters;
  const fs::path root = "/sys/bus/pci/devices";
  std::vector<fs::path> devices;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    devices.push_back(it->path());
  // Directory iteration promises no order; sorting keeps the adapters in the same order from one
  // run to the next.
  std::sort(devices.begin(), devices.end());  // bus order

  pci_access* names = pci_alloc();  // used only for its name list
  for (const auto& device : devices) {
    const auto device_class = hex_value(read_text(device / "class"));
    // The class holds base class, subclass and interface, one byte each. 0x030200 shifted by 16
    // gives 0x03 and is kept, whatever its subclass; 0x040300 gives 0x04 and is skipped.
    if (!device_class || (*device_class >> 16) != 0x03) continue;
    const auto vendor_value = hex_value(read_text(device / "vendor"));
    const auto device_value = hex_value(read_text(device / "device"));
    if (!vendor_value || !device_value) continue;
    const auto vendor_id = static_cast<int>(*vendor_value);
    const auto device_id = static_cast<int>(*device_value);
    GraphicsAdapter adapter;
    std::array<char, 256> buffer{};
    if (names != nullptr) {
      // PCI_LOOKUP_NO_NUMBERS gives null for an id not in the list, instead of its digits, so the
      // field stays unset. The result may point into the buffer that the next lookup overwrites,
      // hence the copy at once.
      if (const char* v = pci_lookup_name(names, buffer.data(), static_cast<int>(buffer.size()),
                                          PCI_LOOKUP_VENDOR | PCI_LOOKUP_NO_NUMBERS, vendor_id);
          v != nullptr && *v != '\0') {
        adapter.vendor = std::string(v);
      }
      if (const char* d = pci_lookup_name(names, buffer.data(), static_cast<int>(buffer.size()),
                                          PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS, vendor_id, device_id);
          d != nullptr && *d != '\0') {
        adapter.name = std::string(d);
      }
    }
    // Not every driver offers this file; without it, or with a number that does not parse, the
    // adapter is still listed, just without a memory size.
    if (auto vram = read_text(device / "mem_info_vram_total")) {
      try {
        adapter.memory_bytes = std::stoull(std::string(trim_white_space(*vram)));
      } catch (const std::exception&) {
      }
    }
    adapters.push_back(std::move(adapter));
  }
  if (names != nullptr) pci_cleanup(names);
  return adapters;
}

// Mount points in /proc/self/mounts escape blanks and the like as \ooo.
std::string unescape_mount(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs three characters after the backslash. /mnt/My\040Disk becomes "/mnt/My Disk", as octal
    // 040 is 32, the blank; a backslash without three octal digits behind it is copied as it
    // stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        out.push_back(static_cast<char>(std::stoi(std::string(digits), nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> os_name_from_release(std::string_view os_release) {
  std::optional<std::string> pretty, name, version;
  while (!os_release.empty()) {
    const std::size_t end = os_release.find('\n');
    const std::string_view line = os_release.substr(0, end);
    // The last line may lack its newline; then the whole rest is consumed, which ends the loop.
    os_release.remove_prefix(end == std::string_view::npos ? os_release.size() : end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || line.starts_with('#')) continue;
    const std::string_view key = trim_white_space(line.substr(0, equals));
    std::string value = release_value(line.substr(equals + 1));
    // An empty value counts as absent, so an empty PRETTY_NAME still lets NAME and VERSION answer.
    if (value.empty()) continue;
    if (key == "PRETTY_NAME")
      pretty = std::move(value);
    else if (key == "NAME")
      name = std::move(value);
    else if (key == "VERSION")
      version = std::move(value);
  }
  if (pretty) return pretty;
  if (name && version) return *name + " " + *version;
  // NAME alone is enough; VERSION alone gives none.
  return name;
}

std::vector<DiskVolume> disks_from_mounts(
    std::string_view mounts, const std::function<std::optional<DiskVolume>(const std::string&)>& space_of) {
  std::vector<DiskVolume> disks;
  std::set<std::string> seen;
  while (!mounts.empty()) {
    const std::size_t end = mounts.find('\n');
    const std::string_view line = mounts.substr(0, end);
    mounts.remove_prefix(end == std::string_view::npos ? mounts.size() : end + 1);
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const std::string_view device = line.substr(0, first);
    const std::size_t second = line.find(' ', first + 1);
    // With no second blank, the length computed from npos is still huge, and substr cuts it to the
    // end of the line.
    const std::string mount_point = unescape_mount(line.substr(first + 1, second - first - 1));
    if (!device.starts_with("/dev/") || device.starts_with("/dev/loop")) continue;
    // The first device line for a mount point wins. This comes after the device filter, so a
    // skipped line does not use up its mount point, and a mount point whose space_of failed is not
    // asked about again.
    if (!seen.insert(mount_point).second) continue;
    if (auto disk = space_of(mount_point)) disks.push_back(std::move(*disk));
  }
  return disks;
}

SystemFacts gather_linux_system_facts() {
  SystemFacts facts;
  // The fallback is read only when /etc/os-release cannot be, not when that file merely lacks a
  // name.
  if (auto release = read_text("/etc/os-release"))
    facts.os_name = os_name_from_release(*release);
  else if (auto fallback = read_text("/usr/lib/os-release"))
    facts.os_name = os_name_from_release(*fallback);

  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf answers -1 when it cannot tell; zero then stands for unknown.
  facts.logical_processors = online > 0 ? static_cast<std::size_t>(online) : 0;
  facts.first_processor_brand = processor_brand();
  facts.physical_cores = physical_core_count();

  struct sysinfo memory {};
  // totalram counts units of mem_unit bytes; widening before the multiplication keeps the product
  // from overflowing where long has 32 bits.
  if (::sysinfo(&memory) == 0) facts.memory_bytes = static_cast<std::uint64_t>(memory.totalram) * memory.mem_unit;

  facts.adapters = graphics_adapters();
  if (auto mounts = read_text("/proc/self/mounts")) {
    facts.disks = disks_from_mounts(*mounts, [](const std::string& mount_point) -> std::optional<DiskVolume> {
      struct statvfs space {};
      if (::statvfs(mount_point.c_str(), &space) != 0) return std::nullopt;
      // Block counts are in units of f_frsize, not f_bsize. f_bfree includes blocks reserved for
      // root, unlike the f_bavail used in linux_disk_space_of.
      return DiskVolume{mount_point, static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize,
                        static_cast<std::uint64_t>(space.f_bfree) * space.f_frsize};
    });
  }
  return facts;
}

std::optional<DiskSpace> linux_disk_space_of(int fd) {
  struct statvfs space {};
  // A file system reporting zero blocks has no meaningful size, so it reads as unknown rather than
  // full.
  if (::fstatvfs(fd, &space) != 0 || space.f_blocks == 0) return std::nullopt;
  // f_bavail and f_favail are what an unprivileged process may still use, in blocks and in inodes.
  return DiskSpace{static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize,
                   static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize,
                   static_cast<std::uint64_t>(space.f_favail), static_cast<std::uint64_t>(space.f_files)};
}

bool linux_graphics_hardware(const fs::path& dev_folder) {
  std::error_code error;
  if (fs::exists(dev_folder / "nvidiactl", error)) return true;
  // Only render nodes such as renderD128 count; a card0 entry alone does not. A missing dri folder
  // sets the error, skips the loop and gives false.
  for (fs::directory_iterator it(dev_folder / "dri", error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace velko
