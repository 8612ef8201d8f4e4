#include "files/disk_room.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velko {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// How much may be written between two looks at the free space.
constexpr std::uint64_t kRoomRecheck = 64 * kMiB;

}  // namespace

std::uint64_t disk_free_margin(std::uint64_t total) { return std::min(kGiB, total / 20); }

std::string disk_margin_text(std::uint64_t margin) {
  if (margin >= kGiB) return fmt::format("{} GB", margin / kGiB);
  return fmt::format("{} MB", std::max<std::uint64_t>(1, margin / kMiB));
}

std::expected<void, std::uint64_t> DiskBytes::take(int fd, std::uint64_t bytes) {
  if (bytes <= granted_) {
    granted_ -= bytes;
    return {};
  }
  const auto space = probe_ ? probe_(fd) : std::nullopt;
  if (!space) {
    granted_ = kRoomRecheck;  // the system cannot tell: look again later
    return {};
  }
  const std::uint64_t margin = disk_free_margin(space->total);
  const std::uint64_t above = space->available > margin ? space->available - margin : 0;
  if (bytes > above) return std::unexpected(margin);
  granted_ = std::min(above - bytes, kRoomRecheck);
  return {};
}

}  // namespace velko
