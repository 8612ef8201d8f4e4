#pragma once
// The computer's facts on Windows: the product name from the registry,
// CPUID and the logical-processor table, the global memory status, the
// DXGI adapters that are present display devices, and the fixed and
// removable volumes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.hpp"
#include "platform/system_facts.hpp"

namespace velko {

// `runner` asks PowerShell for the video controllers' names when the
// system lists no adapter; null leaves the list as it is.
SystemFacts gather_windows_system_facts(ProcessRunner* runner);

// ProductName, with every "Windows 10 " read as "Windows 11 " when the
// build number is a decimal number of 22000 or more (Windows 11 kept the
// old product name).
std::optional<std::string> windows_os_name(const std::optional<std::string>& product_name,
                                           const std::optional<std::string>& build_number);

// A present display device by its PCI identity, from a hardware id such as
// "PCI\VEN_10DE&DEV_2484&SUBSYS_146B10DE&REV_A1".
struct PciIdentity {
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  std::uint32_t subsystem = 0;
  std::uint32_t revision = 0;
  bool operator==(const PciIdentity&) const = default;
};
std::optional<PciIdentity> pci_identity_from_hardware_id(std::wstring_view hardware_id);

// The name the PCI ID list gives a graphics vendor; none for one not listed.
std::optional<std::string> graphics_vendor_name(std::uint32_t vendor_id);

// PowerShell's video-controller names: one adapter per non-empty trimmed
// line, without vendor or memory.
std::vector<GraphicsAdapter> adapters_from_powershell(std::string_view output);

}  // namespace velko
