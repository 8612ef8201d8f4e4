#pragma once
// The free space a task that writes much leaves on its disk: unzip and the
// workbook-to-CSV conversion are bounded by the disk they write to, not by
// what a file says it holds.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/system_facts.hpp"

namespace velko {

// The room on the disk of a file being written (the platform's
// disk_space_of). Unset, or nothing when the system cannot tell: the
// writing goes on unchecked.
using DiskSpaceProbe = std::function<std::optional<DiskSpace>(int fd)>;

// The free space a task leaves on its disk: 1 GiB, or 5 % of a disk too
// small for that.
std::uint64_t disk_free_margin(std::uint64_t total);

// A margin as the user reads it: "1 GB", "51 MB".
std::string disk_margin_text(std::uint64_t margin);

// Bytes granted from what the last look at the disk left above its margin;
// the disk is looked at again after at most 64 MiB.
class DiskBytes {
 public:
  explicit DiskBytes(const DiskSpaceProbe& probe) : probe_(probe) {}
  // `bytes` more on the disk of `fd`; refused with the margin they would
  // cut into.
  std::expected<void, std::uint64_t> take(int fd, std::uint64_t bytes);

 private:
  const DiskSpaceProbe& probe_;
  std::uint64_t granted_ = 0;
};

}  // namespace velko
