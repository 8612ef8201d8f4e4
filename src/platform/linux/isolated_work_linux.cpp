/*
 * Runs jobs in other processes under limits on memory, processor time, elapsed time and output,
 * and turns the way they end into an answer or an IsolationFailure. `run_helper` offers a job with
 * a document to the serving helper first, then starts a helper for that job alone; `run` forks and
 * reads the child's answer from a pipe. `serve_helper_job` is the other end of `run_helper`: it
 * takes the three limits in the order they are passed there, and its exit codes are what
 * `run_helper` tells failures by.
 */
#include "platform/linux/isolated_work_linux.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "platform/linux/document_helper_linux.hpp"
#include "platform/linux/process_runner_linux.hpp"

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

// Rounded up with a second to spare, so that the parent's deadline normally comes first: 1500 ms
// gives 2 + 1 = 3 seconds.
rlim_t cpu_seconds(const IsolationLimits& limits) {
  return static_cast<rlim_t>(std::chrono::ceil<std::chrono::seconds>(limits.deadline).count() + 1);
}

// Leaves through _exit on each path, so the forked copy neither runs the parent's exit handlers
// nor flushes its buffered output a second time.
[[noreturn]] void run_child(int out, const std::function<std::string()>& job, const IsolationLimits& limits) {
  if (kLimitAddressSpace) {
    const rlimit memory{limits.memory_bytes, limits.memory_bytes};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  // Processor time as a second stop, in case the parent is gone.
  const rlim_t seconds = cpu_seconds(limits);
  // Past the soft limit the kernel sends SIGXCPU, past the hard one SIGKILL; `run` reads both as a
  // time-out.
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
  // `documents_` is built from the member `helper_`, as the parameter has been moved from by then;
  // `helper_` must therefore stay declared before it.
  ChildProcessWork(std::filesystem::path helper, std::shared_ptr<ProcessRunner> runner, DocumentHolding holding)
      : helper_(std::move(helper)), runner_(std::move(runner)), documents_(helper_, holding.held_bytes, holding.idle) {}

  std::expected<std::string, IsolationFailure> run_helper(const HelperJob& job,
                                                          const IsolationLimits& limits) override {
    if (!job.document.empty()) {
      // An empty result means the serving helper did not settle the job, which then goes on to a
      // helper of its own.
      if (auto served = documents_.run(job, limits)) return std::move(*served);
    }
    ProcessRequest request;
    request.program = helper_;
    // The limits come first; the helper applies them before anything else.
    request.arguments = {std::to_string(limits.memory_bytes), std::to_string(cpu_seconds(limits)),
                         std::to_string(limits.output_bytes)};
    request.arguments.insert(request.arguments.end(), job.arguments.begin(), job.arguments.end());
    request.standard_input = std::string(job.input);
    request.time_limit = limits.deadline;
    request.kill_grace = std::chrono::milliseconds(0);
    auto ran = runner_->run(request);
    if (!ran) return std::unexpected(IsolationFailure::failed);
    // Tested before the exit code and the output, so whatever a stopped helper had written is not
    // taken for an answer.
    if (ran->timed_out || ran->signal == SIGXCPU || ran->signal == SIGKILL)
      return std::unexpected(IsolationFailure::timed_out);
    // The PDF library's allocator ends the process with this line when an
    // allocation fails.
    if (ran->exit_code == kHelperOutOfMemory || ran->standard_error.find("Out of memory") != std::string::npos)
      return std::unexpected(IsolationFailure::out_of_memory);
    if (ran->exit_code == kHelperTooMuchOutput) return std::unexpected(IsolationFailure::too_much_output);
    if (!ran->succeeded()) return std::unexpected(IsolationFailure::failed);
    return std::move(ran->standard_output);
  }

  std::expected<std::string, IsolationFailure> run(const std::function<std::string()>& job,
                                                   const IsolationLimits& limits) override {
    int pipe_ends[2];
    // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile; an inherited
    // write end would hold back the end of file.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::unexpected(IsolationFailure::failed);
    UniqueFd in(pipe_ends[0]);
    UniqueFd out(pipe_ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(IsolationFailure::failed);
    if (pid == 0) {
      in = UniqueFd();
      run_child(out.get(), job, limits);
    }
    // The parent must close its own write end, or `read` would not report end of file once the
    // child exits.
    out = UniqueFd();

    const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
    std::string answer;
    std::optional<IsolationFailure> failure;
    char buffer[65536];
    while (true) {
      // Worked out anew each round, so interrupted waits and an answer that trickles in do not
      // extend the deadline.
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
      // The extra one is the leading status byte: with a limit of 100, 101 bytes pass and 102 do
      // not.
      if (answer.size() > limits.output_bytes + 1) {
        failure = IsolationFailure::too_much_output;
        break;
      }
    }
    // The kill must come before the wait: `in` is still open, so a child blocked on a full pipe
    // would not end by itself. The child is not reaped yet, so its pid cannot have been reused.
    if (failure) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Goes before the status, where the SIGKILL sent for too much output would look like a
    // time-out.
    if (failure) return std::unexpected(*failure);
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)) {
      return std::unexpected(IsolationFailure::timed_out);
    }
    // A nonzero exit covers a job that threw and a write that failed, so a partial answer is
    // discarded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) {
      return std::unexpected(IsolationFailure::failed);
    }
    if (answer.front() == kOutOfMemory) return std::unexpected(IsolationFailure::out_of_memory);
    answer.erase(0, 1);
    return answer;
  }

 private:
  std::filesystem::path helper_;
  std::shared_ptr<ProcessRunner> runner_;
  DocumentHelper documents_;
};

}  // namespace

int serve_helper_job(int argc, char** argv, const HeldDocumentJob& job, const HeldDocumentWork& ahead) {
  if (argc < 4) return 2;
  const auto number = [](const char* text) -> std::optional<std::size_t> {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success. Text without a number, or
    // with more after it such as "12x", gives none.
    errno = 0;
    const std::size_t value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return std::nullopt;
    return value;
  };
  std::size_t numbers[3];
  for (int i = 0; i < 3; ++i) {
    const auto value = number(argv[i + 1]);
    if (!value) return 2;
    numbers[i] = *value;
  }
  const auto [memory, seconds, output] = numbers;
  if (kLimitAddressSpace) {
    // What the job may take, all its threads counted; the address space
    // leaves room on top for what is reserved and never used (thread
    // stacks' guards, the allocator's arenas, the libraries).
    const rlimit data{memory, memory};
    ::setrlimit(RLIMIT_DATA, &data);
    // The shift adds 1 GiB: a limit of 512 MiB allows 1.5 GiB of address space.
    const rlimit space{memory + (std::size_t{1} << 30), memory + (std::size_t{1} << 30)};
    ::setrlimit(RLIMIT_AS, &space);
  }
  if (argc >= 5 && std::string_view(argv[4]) == kServeArgument) {
    // Each job's processor time and output are bounded as it comes.
    const auto held = argc == 6 ? number(argv[5]) : std::nullopt;
    if (!held) return 2;
    return serve_held_documents(*held, job, ahead);
  }
  // This limit counts the process's whole life, so it is set only past the serving branch, where
  // one process runs many jobs.
  const rlimit cpu{seconds, seconds + 1};
  ::setrlimit(RLIMIT_CPU, &cpu);
  std::string answer;
  // Reading the input is inside too, so an input that does not fit in memory gives the same exit
  // code as a job that runs out.
  try {
    std::string input;
    char buffer[65536];
    while (true) {
      const ssize_t got = ::read(0, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      input.append(buffer, static_cast<std::size_t>(got));
    }
    answer = job(std::vector<std::string>(argv + 4, argv + argc), input, nullptr);
  } catch (const std::bad_alloc&) {
    return kHelperOutOfMemory;
  }
  // Checked before anything is written, so the caller gets no part of an oversized answer; one of
  // exactly `output` bytes passes.
  if (answer.size() > output) return kHelperTooMuchOutput;
  return write_all(1, answer) ? 0 : 1;
}

// When the link cannot be read, the result is the bare program name without a folder.
std::filesystem::path helper_beside_executable() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path() : executable.parent_path()) / kHelperProgramName;
}

std::shared_ptr<IsolatedWork> make_child_process_work(std::filesystem::path helper,
                                                      std::shared_ptr<ProcessRunner> runner, DocumentHolding holding) {
  // A null runner, the default in the header, stands for the ordinary process runner.
  if (!runner) runner = make_process_runner();
  return std::make_shared<ChildProcessWork>(std::move(helper), std::move(runner), holding);
}

}  // namespace velko
