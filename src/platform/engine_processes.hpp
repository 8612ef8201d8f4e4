#pragma once
// The web engine's renderer processes under this program, seen from the
// system: what each holds in memory and has used of the processor, and the
// means to hold one to a memory limit, to give it the processor only when
// nothing else wants it, or to end it. The framework keeps the processes of
// frames no page owns (a 3-D scene's) within bounds with it, and this
// process's own use beside them: the engine's browser side lives here.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velko {

struct RendererUse {
  int pid = 0;
  std::uint64_t resident_bytes = 0;
  // Private writable memory and stack: what the memory limit counts.
  std::uint64_t private_bytes = 0;
  // How long its main thread, the pages' scripts', has run or waited to
  // run: a thread its script holds wants a processor all the time, whether
  // the machine (busy, or keeping the process behind all else) gives it one
  // or not.
  std::chrono::milliseconds busy_time{0};
};

class EngineProcesses {
 public:
  virtual ~EngineProcesses() = default;
  // The renderer processes the engine started: its own process program,
  // forked by its own zygote under this process. Programs this program
  // started are never among them, nor anything they start.
  virtual std::vector<RendererUse> renderers() = 0;
  // This process's own use, where the engine keeps what a page hands it
  // (blobs) and where a software rasteriser draws.
  virtual RendererUse own_use() = 0;
  // Private writable memory past `bytes` is refused to the process (its
  // allocator then ends it); nothing gives it back the system's own limit.
  virtual void limit_memory(int pid, std::optional<std::uint64_t> bytes) = 0;
  // Every thread of the process, those it started since an earlier call
  // too, gets the processor only after everything else.
  virtual void lower_priority(int pid) = 0;
  virtual void end(int pid) = 0;
};

// Watches the engine whose process program is `engine_program`.
using EngineProcessesFor = std::function<std::shared_ptr<EngineProcesses>(const std::filesystem::path& engine_program)>;

}  // namespace velko
