#pragma once
// A few Spanish lines describing the computer for the assistant: system,
// processor, memory, graphics adapters and disks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

struct GraphicsAdapter {
  std::optional<std::string> vendor;  // from the PCI ID list
  std::optional<std::string> name;
  std::optional<std::uint64_t> memory_bytes;
};

struct DiskVolume {
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
};

struct SystemFacts {
  std::optional<std::string> os_name;
  std::optional<std::string> first_processor_brand;
  std::size_t logical_processors = 0;
  std::optional<std::size_t> physical_cores;
  std::uint64_t memory_bytes = 0;
  std::vector<GraphicsAdapter> adapters;
  std::vector<DiskVolume> disks;
};

// The vendor and adapter names that are present, vendor first.
std::vector<std::string> collect_gpu_name_parts(const std::optional<std::string>& vendor,
                                                const std::optional<std::string>& name);

// The text of the facts. `fallback_adapters` is asked only when no adapter
// has a label; its lines are used as they are.
std::string system_info_text(const SystemFacts& facts,
                             const std::function<std::vector<std::string>()>& fallback_adapters);

// The facts of this machine: /etc/os-release, CPUID and the sysfs CPU
// topology, sysinfo, the PCI display devices and the mounted block devices.
SystemFacts gather_system_facts();

// The long system name from os-release text: PRETTY_NAME, else NAME and
// VERSION.
std::optional<std::string> os_name_from_release(std::string_view os_release);

// Mounted block devices from /proc/self/mounts text, one per mount point,
// loop devices left out; sizes filled by `space_of`.
std::vector<DiskVolume> disks_from_mounts(
    std::string_view mounts, const std::function<std::optional<DiskVolume>(const std::string&)>& space_of);

std::string system_info();

}  // namespace velko
