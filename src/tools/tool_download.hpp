#pragma once
// Fetching a tool: resumed from its partial file, reported as
// "tool-progress", checked against its digest, only then given its name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "platform/clock.hpp"
#include "tools/tool_table.hpp"

namespace velko {

// One download at a time in the whole process; held from the second
// presence check to the clean-up after the rename.
extern std::mutex TOOL_DOWNLOAD_LOCK;

// The path of the tool, downloading it first when it is missing. Throttled
// downloads (the background prefetch) keep to 4 MiB per second on average.
std::expected<std::filesystem::path, std::string> ensure_tool(const ToolsContext& context, const ToolEntry& tool,
                                                              bool throttle);

// The SHA-256 of the file's content as 64 lower-case hexadecimal
// characters, or the system's error text.
std::expected<std::string, std::string> verify_tool_digest(const std::filesystem::path& path);

// Two lower-case hexadecimal digits per byte, high half first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The counters of one transfer: an event when more than 1,000,000 bytes
// came since the last one or the whole file is there, and the throttle's
// sleeps on the clock.
class TransferProgress {
 public:
  static constexpr std::uint64_t kEventStep = 1'000'000;
  static constexpr double kThrottleBytesPerSecond = 4'194'304.0;

  // `start`: the bytes already in the partial file when the transfer resumes.
  TransferProgress(std::string label, std::uint64_t start, std::uint64_t total, Clock& clock, bool throttle,
                   std::function<void(const ToolProgress&)> sink);
  // A piece of `bytes` written to the partial file.
  void add(std::uint64_t bytes);
  // The last event's numbers: done and total both the larger of the two.
  ToolProgress finished() const;
  std::uint64_t done() const { return done_; }

 private:
  void emit(const ToolProgress& progress) const;

  std::string label_;
  std::uint64_t done_;
  std::uint64_t total_;
  std::uint64_t last_reported_;
  std::uint64_t received_ = 0;
  Clock& clock_;
  Clock::Duration started_;
  bool throttle_;
  std::function<void(const ToolProgress&)> sink_;
};

}  // namespace velko
