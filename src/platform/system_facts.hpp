#pragma once
// What the system says about the computer: its name, processor, memory,
// graphics adapters and disks, and the room left on the disk of a file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// The free and whole size of one disk.
struct DiskSpace {
  std::uint64_t available = 0;
  std::uint64_t total = 0;
  // Files that may still be made (inodes), and how many the disk holds; a
  // total of 0 is a file system that does not count them.
  std::uint64_t files_available = 0;
  std::uint64_t files_total = 0;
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

}  // namespace velko
