#pragma once
// The web engine's renderer processes under this program, seen from the
// system: what each holds in memory and has used of the processor, and the
// means to hold one to a memory limit or end it. The framework keeps the
// processes of frames no page owns (a 3-D scene's) within bounds with it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace velko {

struct RendererUse {
  int pid = 0;
  std::uint64_t resident_bytes = 0;
  // Private writable memory and stack: what the memory limit counts.
  std::uint64_t private_bytes = 0;
  std::chrono::milliseconds processor_time{0};
};

class EngineProcesses {
 public:
  virtual ~EngineProcesses() = default;
  // The renderer processes among this process's descendants.
  virtual std::vector<RendererUse> renderers() = 0;
  // Private writable memory past `bytes` is refused to the process (its
  // allocator then ends it); nothing gives it back the system's own limit.
  virtual void limit_memory(int pid, std::optional<std::uint64_t> bytes) = 0;
  virtual void end(int pid) = 0;
};

}  // namespace velko
