// Outside programs and shared libraries on Linux.

#include "platform/linux/process_runner_linux.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/stop_request.hpp"
#include "platform/linux/spawn_setup.hpp"

// Runs outside programs to their end and loads shared libraries. A run resolves the program,
// prepares pipes and an in-memory input file, spawns the child in a process group of its own, then
// loops over its output, its time limit and the stop request until it has ended. The child is
// first only observed and reaped at the very end, because its pid is also the group number that
// signals are sent to and must not be reused before then.
extern char** environ;

namespace velko {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// How often a wait looks at the stop request, and how long a stopped
// program has between SIGTERM and SIGKILL: the program's exit waits for both.
constexpr std::chrono::milliseconds kStopTick{100};
constexpr std::chrono::milliseconds kStopGrace{400};

// stat follows links, so a link to a program counts. The regular-file test is needed because
// directories usually pass the X_OK check as well.
bool is_executable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Reads what the pipe holds now; closes it at its end.
void drain(UniqueFd& pipe, std::string& out) {
  char buffer[65536];
  // Reads until the pipe is empty, which ends only on a non-blocking descriptor. Once the pipe is
  // closed the loop is skipped, so draining again does nothing.
  while (pipe.valid()) {
    const ssize_t got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      (void)pipe.close();
    } else if (errno != EINTR) {
      // EAGAIN means empty for now, and the pipe stays open for the next round.
      if (errno != EAGAIN) (void)pipe.close();
      return;
    }
  }
}

// True once the child has ended; it stays a zombie (so its process group
// keeps its number) until it is reaped.
bool has_ended(pid_t pid) {
  // Must start zeroed: with WNOHANG, waitid also succeeds when the child is still running, and an
  // si_pid of 0 is what tells the two apart.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // Any other failure, such as ECHILD, counts as ended, or the loop in wait_for() would never
    // finish.
    if (errno != EINTR) return true;
  }
  return info.si_pid != 0;
}

// Frees the pid, so no signal may be sent to the group after this.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class LinuxProcessRunner final : public ProcessRunner {
 public:
  explicit LinuxProcessRunner(std::optional<std::string> search_path) : search_path_(std::move(search_path)) {}

  std::optional<fs::path> find_program(std::string_view name) const override {
    // Only bare names are searched for; run() uses a program containing a slash as it stands.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* from_environment = std::getenv("PATH");
    const std::string list = search_path_ ? *search_path_ : (from_environment ? from_environment : "");
    // A view into `list`, which must outlive it. "/usr/bin:bin:/opt" tries /usr/bin, skips bin and
    // tries /opt; an empty list is one empty entry and finds nothing.
    std::string_view rest = list;
    while (true) {
      const std::size_t cut = rest.find(':');
      const std::string_view entry = rest.substr(0, cut);
      // Relative entries would make the answer depend on the working folder.
      if (!entry.empty() && entry.front() == '/') {
        fs::path candidate = fs::path(std::string(entry)) / std::string(name);
        if (is_executable_file(candidate)) return candidate;
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    return std::nullopt;
  }

  std::expected<ProcessResult, std::string> run(const ProcessRequest& request) override {
    // A stop before the start is an error; one that comes later gives a result with `stopped` set.
    if (stop_requested()) return std::unexpected(os_error_text(ECANCELED));
    fs::path program = request.program;
    if (program.native().find('/') == std::string::npos) {
      auto found = find_program(program.native());
      if (!found) return std::unexpected(os_error_text(ENOENT));
      program = std::move(*found);
    }
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps a program spawned by another thread from inheriting the write end and
    // holding the pipe open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
    // The input is handed over whole as a file in memory: the program reads
    // it at its own pace, and nothing here waits on a pipe it does not read.
    UniqueFd input;
    if (!request.standard_input.empty()) {
      input = UniqueFd(::memfd_create("standard-input", MFD_CLOEXEC));
      if (!input.valid()) return std::unexpected(os_error_text(errno));
      if (auto written = write_all(input.get(), request.standard_input); !written)
        return std::unexpected(written.error());
      // The child's descriptor shares this file offset. Left after the written bytes, it would
      // make the program see the end of its input at once.
      if (::lseek(input.get(), 0, SEEK_SET) != 0) return std::unexpected(os_error_text(errno));
    }

    std::vector<std::string> owned;
    owned.reserve(request.arguments.size() + 1);
    owned.push_back(program.native());
    owned.insert(owned.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    // These pointers lead into the strings of `owned`, which must stay unchanged until the spawn.
    // Two arguments make three strings and, with the closing null, four entries.
    for (auto& text : owned) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    {
      SpawnSetup setup;
      if (input.valid())
        ::posix_spawn_file_actions_adddup2(setup.actions(), input.get(), 0);
      else
        ::posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
      ::posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), 1);
      ::posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), 2);
      setup.keep_standard_descriptors_only();
      setup.own_process_group();
      const int result =
          ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
      // posix_spawn returns the error number itself and does not report through errno.
      if (result != 0) return std::unexpected(os_error_text(result));
    }
    (void)out_write.close();
    (void)err_write.close();
    ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
    return wait_for(pid, request, out_read, err_read);
  }

 private:
  // The phase moves from running to terminating to killed, and one deadline serves them in turn:
  // first the time limit, then the grace, then none. With a limit of 5 s and a grace of 2 s,
  // SIGTERM goes out at 5 s and SIGKILL at 7 s.
  static ProcessResult wait_for(pid_t pid, const ProcessRequest& request, UniqueFd& out, UniqueFd& err) {
    ProcessResult result;
    // A descriptor that becomes readable when the child ends, where the
    // kernel offers one; otherwise the exit is checked on a short tick.
    UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // The latest time point stands for none.
    constexpr Steady::time_point kNever = Steady::time_point::max();
    Steady::time_point deadline = request.time_limit ? Steady::now() + *request.time_limit : kNever;
    enum class Phase { running, terminating, killed } phase = Phase::running;

    while (!has_ended(pid)) {
      const auto now = Steady::now();
      // Looked at only while running, so a result is marked either stopped or timed out, not both.
      if (phase == Phase::running && stop_requested()) {
        ::kill(-pid, SIGTERM);
        result.stopped = true;
        phase = Phase::terminating;
        // The request can shorten the grace but not lengthen it: 2 s becomes 400 ms, 100 ms stays.
        deadline = now + std::min(request.kill_grace, std::chrono::milliseconds(kStopGrace));
        continue;
      }
      if (deadline != kNever && now >= deadline) {
        if (phase == Phase::running) {
          ::kill(-pid, SIGTERM);
          result.timed_out = true;
          phase = Phase::terminating;
          deadline = now + request.kill_grace;
        } else {
          ::kill(-pid, SIGKILL);
          phase = Phase::killed;
          deadline = kNever;
        }
        continue;
      }
      pollfd fds[3];
      nfds_t count = 0;
      for (UniqueFd* pipe : {&out, &err}) {
        // A pipe at its end would make poll return at once every time, so closed ones are left
        // out.
        if (pipe->valid()) fds[count++] = pollfd{pipe->get(), POLLIN, 0};
      }
      if (ended.valid()) fds[count++] = pollfd{ended.get(), POLLIN, 0};
      // With the descriptor, poll wakes at the exit and the tick serves only the stop request;
      // without it, 50 ms is also how late an exit may be noticed.
      int timeout = ended.valid() ? static_cast<int>(kStopTick.count()) : 50;
      if (deadline != kNever) {
        // Rounded up: 0.3 ms left waits 1 ms, where 0 would spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        timeout = std::min(timeout, static_cast<int>(left));
      }
      if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;
      drain(out, result.standard_output);
      drain(err, result.standard_error);
    }
    // What the child wrote before it ended; anything it left running in its
    // group may hold the pipes open, so they are not waited for.
    drain(out, result.standard_output);
    drain(err, result.standard_error);
    // The child may have obeyed SIGTERM while others in its group did not. This has to come before
    // reap(), while the zombie still holds the group number. After an ordinary end the group is
    // left alone.
    if (result.timed_out || result.stopped) ::kill(-pid, SIGKILL);
    const int status = reap(pid);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
  }

  std::optional<std::string> search_path_;
};

// Owns the handle, so addresses from symbol() hold only while this object lives. Copying is barred
// because a second copy would close the handle again.
class DlLibrary final : public LoadedLibrary {
 public:
  explicit DlLibrary(void* handle) : handle_(handle) {}
  ~DlLibrary() override { ::dlclose(handle_); }
  DlLibrary(const DlLibrary&) = delete;
  DlLibrary& operator=(const DlLibrary&) = delete;

  std::expected<void*, std::string> symbol(const char* name) override {
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    // A symbol's address may itself be null, so the error text decides, not the address. That is
    // why any earlier error is cleared before the lookup.
    if (const char* error = ::dlerror()) return std::unexpected(std::string(error));
    return address;
  }

 private:
  void* handle_;
};

class DlLoader final : public LibraryLoader {
 public:
  std::expected<std::unique_ptr<LoadedLibrary>, std::string> load(const fs::path& path) override {
    // RTLD_NOW makes unresolved functions fail here, with a message, instead of at their first
    // call; RTLD_LOCAL keeps the symbols out of the lookup for libraries loaded later.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = ::dlerror();
      return std::unexpected(std::string(error ? error : "dlopen failed"));
    }
    return std::make_unique<DlLibrary>(handle);
  }
};

}  // namespace

// An empty list still counts as given: nothing is found then, and PATH is not consulted.
std::shared_ptr<ProcessRunner> make_process_runner(std::optional<std::string> search_path) {
  return std::make_shared<LinuxProcessRunner>(std::move(search_path));
}

std::shared_ptr<LibraryLoader> make_library_loader() { return std::make_shared<DlLoader>(); }

}  // namespace velko
