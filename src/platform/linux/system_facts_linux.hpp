#pragma once
// The computer's facts on Linux: /etc/os-release, CPUID and the sysfs CPU
// topology, sysinfo, the PCI display devices and the mounted block devices.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_facts.hpp"

namespace velko {

SystemFacts gather_linux_system_facts();
std::optional<DiskSpace> linux_disk_space_of(int fd);

// Whether a graphics processor can draw for the program: a DRM render node
// under `dev_folder`/dri, or the NVIDIA driver's control device.
bool linux_graphics_hardware(const std::filesystem::path& dev_folder = "/dev");

// The long system name from os-release text: PRETTY_NAME, else NAME and
// VERSION.
std::optional<std::string> os_name_from_release(std::string_view os_release);

// Mounted block devices from /proc/self/mounts text, one per mount point,
// loop devices left out; sizes filled by `space_of`.
std::vector<DiskVolume> disks_from_mounts(std::string_view mounts,
                                          const std::function<std::optional<DiskVolume>(const std::string&)>& space_of);

}  // namespace velko
