#include "platform/linux/engine_processes_linux.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace velko {
namespace {

// A child whose command line reads as the engine's: a renderer started with
// its own, or a zygote's fork that kept the zygote's.
pid_t start_child(const char* type, const char* script = "kill -STOP $$") {
  pid_t pid = fork();
  if (pid == 0) {
    // It stops itself until it is ended, its command line kept.
    execl("/bin/sh", "sh", "-c", script, type, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool listed(EngineProcesses& processes, pid_t pid) {
  auto found = processes.renderers();
  return std::ranges::any_of(found, [&](const RendererUse& use) { return use.pid == pid; });
}

template <typename Probe>
bool eventually(Probe probe) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(EngineProcessesLinux, FindsARendererChildAndHoldsItToAMemoryLimitThenEndsIt) {
  auto processes = linux_engine_processes();
  pid_t renderer = start_child("--type=renderer");
  pid_t other = start_child("--type=utility");
  ASSERT_GT(renderer, 0);
  ASSERT_GT(other, 0);
  // The child's command line is its own once it has run exec.
  EXPECT_TRUE(eventually([&] { return listed(*processes, renderer); }));
  EXPECT_FALSE(listed(*processes, other));
  for (const RendererUse& use : processes->renderers()) {
    if (use.pid != renderer) continue;
    EXPECT_GT(use.resident_bytes, 0u);
    EXPECT_GT(use.private_bytes, 0u);
  }

  processes->limit_memory(renderer, 64u << 20);
  rlimit limit{};
  ASSERT_EQ(prlimit(renderer, RLIMIT_DATA, nullptr, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, 64u << 20);
  processes->limit_memory(renderer, std::nullopt);
  ASSERT_EQ(prlimit(renderer, RLIMIT_DATA, nullptr, &limit), 0);
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);

  processes->end(renderer);
  int status = 0;
  ASSERT_EQ(waitpid(renderer, &status, 0), renderer);
  EXPECT_TRUE(WIFSIGNALED(status));
  kill(other, SIGKILL);
  waitpid(other, &status, 0);
}

TEST(EngineProcessesLinux, AZygotesForkIsARendererAndTheZygoteIsNot) {
  auto processes = linux_engine_processes();
  pid_t zygote = start_child("--type=zygote", "sh -c 'kill -STOP $$' --type=zygote");
  ASSERT_GT(zygote, 0);
  std::vector<RendererUse> found;
  EXPECT_TRUE(eventually([&] {
    found = processes->renderers();
    return !found.empty();
  }));
  for (const RendererUse& use : found) {
    EXPECT_NE(use.pid, zygote);
    processes->end(use.pid);
  }
  int status = 0;
  EXPECT_EQ(waitpid(zygote, &status, 0), zygote);
}

}  // namespace
}  // namespace velko
