#include "platform/linux/isolated_work_linux.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <new>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/file_io.hpp"

namespace velko {
namespace {

// The child's first byte tells how its job ended.
constexpr char kAnswered = 'A';
constexpr char kOutOfMemory = 'M';

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer reserves terabytes of address space up front: an
// address-space limit would fail the child's first allocation.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

[[noreturn]] void run_child(int out, const std::function<std::string()>& job, const IsolationLimits& limits) {
  if (kLimitAddressSpace) {
    const rlimit memory{limits.memory_bytes, limits.memory_bytes};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  // Processor time as a second stop, in case the parent is gone.
  const auto seconds = static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.deadline).count() + 1);
  const rlimit cpu{seconds, seconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  std::string answer;
  try {
    answer = std::string(1, kAnswered) + job();
  } catch (const std::bad_alloc&) {
    answer = std::string(1, kOutOfMemory);
  } catch (...) {
    ::_exit(1);
  }
  const bool written = write_all(out, answer).has_value();
  ::_exit(written ? 0 : 1);
}

class ChildProcessWork final : public IsolatedWork {
 public:
  std::expected<std::string, IsolationFailure> run(const std::function<std::string()>& job,
                                                   const IsolationLimits& limits) override {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(IsolationFailure::failed);
    UniqueFd in(pipe_ends[0]);
    UniqueFd out(pipe_ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(IsolationFailure::failed);
    if (pid == 0) {
      in = UniqueFd();
      run_child(out.get(), job, limits);
    }
    out = UniqueFd();

    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    std::string answer;
    std::optional<IsolationFailure> failure;
    char buffer[65536];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        failure = IsolationFailure::timed_out;
        break;
      }
      pollfd wait{in.get(), POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        failure = IsolationFailure::timed_out;
        break;
      }
      const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // the child closed its end: it answered, or died
      answer.append(buffer, static_cast<std::size_t>(got));
      if (answer.size() > limits.output_bytes + 1) {
        failure = IsolationFailure::too_much_output;
        break;
      }
    }
    if (failure) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (failure) return std::unexpected(*failure);
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
      return std::unexpected(IsolationFailure::timed_out);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) {
      return std::unexpected(IsolationFailure::failed);
    }
    if (answer.front() == kOutOfMemory) return std::unexpected(IsolationFailure::out_of_memory);
    answer.erase(0, 1);
    return answer;
  }
};

}  // namespace

std::shared_ptr<IsolatedWork> make_child_process_work() { return std::make_shared<ChildProcessWork>(); }

}  // namespace velko
