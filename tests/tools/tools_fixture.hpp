/*
 * Gives the tool tests a context that touches only a temporary folder and a local host. A test
 * usually calls `serve` or `with_digest` to get a row matching its own body, hands that row and
 * `context` to the code under test, and then reads `host`, `clock` and `events`. The rows point
 * into the fixture, so they must not outlive it.
 */
#pragma once
// A tools context on a temporary local data folder, a virtual clock and an
// event log; tool rows with the digests of the bodies a test serves.

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sodium.h>

#include "fakes/tools_host/tools_host.hpp"
#include "platform/sim/clock_sim.hpp"
#include "tools/tool_download.hpp"
#include "tools/verified_tools.hpp"

namespace velko::testing {

inline std::string sha256_hex(const std::string& bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hex_lower(digest);
}

// Bytes that differ from place to place, so a misplaced piece shows.
inline std::string pattern_bytes(std::size_t size, std::uint32_t seed = 7) {
  // The seed wraps at 32 bits and the top byte is taken, as the low bits of such a generator
  // repeat soon. The same seed gives the same bytes; bodies that must differ need different seeds.
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<char>(seed >> 24);
  }
  return out;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  // Replaces what the file held. The stream is a temporary and closes with this statement, so the
  // bytes can be read right after.
  std::ofstream(path, std::ios::binary) << bytes;
}

class ToolsFixture {
 public:
  ToolsFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-tools-XXXXXX").string();
    // `mkdtemp` writes the final name into the buffer it is given, hence the string that can be
    // changed.
    root_ = ::mkdtemp(pattern.data());
    context.local_data_dir = root_ / "local" / "com.tarvin.app";
    context.base_url = host.base();
    context.clock = clock;
    context.verified = std::make_shared<VerifiedTools>();
    context.on_progress = [this](const ToolProgress& progress) {
      // Events may come from a download on another thread.
      std::lock_guard lock(events_mutex_);
      events_.push_back(progress);
    };
  }
  ~ToolsFixture() {
    // With an error code the removal does not throw out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  std::filesystem::path folder() const { return *context.local_data_dir / "herramientas"; }
  std::filesystem::path tool_file(const ToolEntry& tool) const { return folder() / tool.file; }
  std::filesystem::path partial_file(const ToolEntry& tool) const { return partial_path(tool_file(tool)); }
  static std::string address(const ToolEntry& tool) { return "/herramientas/" + std::string(tool.file); }

  // The table's row with the digest of `body`, served by the host.
  ToolEntry serve(const ToolEntry& row, const std::string& body, ToolsHost::Answer answer = {}) {
    // Overwrites the answer's body but keeps its other settings, such as a cut or a status.
    answer.body = body;
    host.answer(address(row), answer);
    return with_digest(row, body);
  }
  ToolEntry with_digest(const ToolEntry& row, const std::string& body) {
    digests_.push_back(sha256_hex(body));
    ToolEntry entry = row;
    // The row only views the digest; adding to a deque's end does not move the strings already in
    // it.
    entry.sha256 = digests_.back();
    return entry;
  }

  std::vector<ToolProgress> events() const {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  ToolsHost host;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  ToolsContext context;

 private:
  std::filesystem::path root_;
  std::deque<std::string> digests_;  // stable addresses for the rows' views
  mutable std::mutex events_mutex_;
  std::vector<ToolProgress> events_;
};

}  // namespace velko::testing
