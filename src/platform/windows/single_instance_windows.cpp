#include "platform/windows/single_instance_windows.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/launch_message.hpp"
#include "platform/windows/process_user.hpp"
#include "platform/windows/win32_text.hpp"

#include <sddl.h>

namespace velko {
namespace {

using Steady = std::chrono::steady_clock;

// How long each step of a hand-over may take (connecting, sending, the
// running copy's answer), and how long the running copy waits for a message.
constexpr auto kStepTimeout = std::chrono::seconds(5);
// Far above any real command line; past it the peer is not a launch of ours.
constexpr std::size_t kMessageLimit = std::size_t{1} << 20;
// Between attempts while the running copy holds the mutex without a pipe to
// answer on (it is starting or ending).
constexpr auto kRetryInterval = std::chrono::milliseconds(10);

DWORD milliseconds_until(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

enum class Wait { done, timed_out, woken, failed };

// One read or write on an overlapped handle, waited for until `deadline` or
// until `wake` (when given) is set; an unfinished one is cancelled.
Wait transfer(HANDLE handle, bool write, void* buffer, DWORD size, DWORD& done, Steady::time_point deadline,
              HANDLE wake = nullptr) {
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return Wait::failed;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  const BOOL started = write ? ::WriteFile(handle, buffer, size, nullptr, &overlapped)
                             : ::ReadFile(handle, buffer, size, nullptr, &overlapped);
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return Wait::failed;
  HANDLE waits[2] = {event.get(), wake};
  const DWORD woke = ::WaitForMultipleObjects(wake != nullptr ? 2 : 1, waits, FALSE, milliseconds_until(deadline));
  if (woke != WAIT_OBJECT_0) ::CancelIoEx(handle, &overlapped);
  const bool finished = ::GetOverlappedResult(handle, &overlapped, &done, TRUE);
  if (woke == WAIT_OBJECT_0) return finished ? Wait::done : Wait::failed;
  if (woke == WAIT_OBJECT_0 + 1) return Wait::woken;
  return woke == WAIT_TIMEOUT ? Wait::timed_out : Wait::failed;
}

struct Names {
  std::wstring mutex;
  std::wstring pipe;
  std::wstring user;
};

enum class Claim { serving, held, failed };

class WindowsSingleInstance final : public SingleInstance {
 public:
  WindowsSingleInstance(Names names, Handler handler)
      : names_(std::move(names)), handler_(std::move(handler)), stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~WindowsSingleInstance() override { release(); }
  WindowsSingleInstance(const WindowsSingleInstance&) = delete;
  WindowsSingleInstance& operator=(const WindowsSingleInstance&) = delete;

  // The mutex belongs to the thread that took it, and only that thread can
  // give it up: so the service thread takes it, serves, and releases it when
  // told, whichever thread calls release().
  Claim start() {
    if (!stop_.valid()) {
      error_ = last_error_text();
      return Claim::failed;
    }
    auto answer = outcome_.get_future();
    thread_ = std::thread([this] { run(outcome_); });
    const Claim claim = answer.get();
    if (claim != Claim::serving) thread_.join();
    return claim;
  }

  const std::string& error() const { return error_; }

  void release() override {
    if (!thread_.joinable()) return;
    ::SetEvent(stop_.get());
    thread_.join();
  }

 private:
  void run(std::promise<Claim>& outcome) {
    UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, names_.mutex.c_str()));
    if (!mutex.valid()) {
      error_ = fmt::format("cannot open the running-copy mutex: {}", last_error_text());
      outcome.set_value(Claim::failed);
      return;
    }
    // WAIT_ABANDONED: the copy before ended without giving it up.
    const DWORD taken = ::WaitForSingleObject(mutex.get(), 0);
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
      outcome.set_value(Claim::held);
      return;
    }
    UniqueHandle pipe = make_pipe();
    if (!pipe.valid()) {
      ::ReleaseMutex(mutex.get());
      outcome.set_value(Claim::failed);
      return;
    }
    outcome.set_value(Claim::serving);
    serve(pipe.get());
    pipe.reset();
    ::ReleaseMutex(mutex.get());
  }

  UniqueHandle make_pipe() {
    // This user alone, whatever the default for pipes would let others do.
    const std::wstring descriptor = L"D:P(A;;GA;;;" + names_.user + L")";
    PSECURITY_DESCRIPTOR security = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &security,
                                                                nullptr)) {
      error_ = fmt::format("cannot describe the pipe's access: {}", last_error_text());
      return {};
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), security, FALSE};
    // The first instance only: a pipe somebody made under this name first
    // would receive our launches.
    UniqueHandle pipe(::CreateNamedPipeW(
        names_.pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 65536, 0, &attributes));
    if (!pipe.valid())
      error_ = fmt::format("cannot make the pipe {}: {}", win::from_wide(names_.pipe), last_error_text());
    ::LocalFree(security);
    return pipe;
  }

  void serve(HANDLE pipe) {
    UniqueHandle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (connected.valid()) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = connected.get();
      ::ResetEvent(connected.get());
      if (!::ConnectNamedPipe(pipe, &overlapped)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) {
          HANDLE waits[2] = {connected.get(), stop_.get()};
          const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
          DWORD ignored = 0;
          if (woke != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe, &overlapped);
            ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            return;
          }
          if (!::GetOverlappedResult(pipe, &overlapped, &ignored, FALSE)) {
            ::DisconnectNamedPipe(pipe);
            continue;
          }
        } else if (error != ERROR_PIPE_CONNECTED) {
          // The client left between connecting and being served.
          ::DisconnectNamedPipe(pipe);
          if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
          continue;
        }
      }
      const bool go_on = take(pipe);
      ::DisconnectNamedPipe(pipe);
      if (!go_on) return;
    }
  }

  // Reads one launch's message and hands it to the handler. False when
  // release() woke the service meanwhile.
  bool take(HANDLE pipe) {
    ULONG client = 0;
    // The pipe admits this user only; the check keeps to that should its
    // access ever be opened up by hand.
    if (!::GetNamedPipeClientProcessId(pipe, &client) || !runs_as(client, names_.user)) return true;
    const auto deadline = Steady::now() + kStepTimeout;
    std::string line;
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
      char buffer[65536];
      DWORD got = 0;
      const Wait wait = transfer(pipe, false, buffer, sizeof buffer, got, deadline, stop_.get());
      if (wait == Wait::woken) return false;
      if (wait != Wait::done || got == 0) return true;  // it ended before its line did
      const std::size_t searched = line.size();
      line.append(buffer, got);
      end = line.find('\n', searched);
      if (std::min(end, line.size()) > kMessageLimit) return true;
    }
    line.resize(end);
    char answer[] = "ok\n";
    DWORD sent = 0;
    (void)transfer(pipe, true, answer, 3, sent, Steady::now() + std::chrono::milliseconds(500), stop_.get());
    // Disconnected before the handler runs, so that the later launch can end now.
    ::DisconnectNamedPipe(pipe);
    deliver(line);
    return true;
  }

  void deliver(std::string_view line) {
    auto launch = read_launch_message(line);
    if (launch && handler_) handler_(std::move(launch->arguments), std::move(launch->working_folder));
  }

  Names names_;
  Handler handler_;
  UniqueHandle stop_;  // set once to stop the service
  std::string error_;
  std::promise<Claim> outcome_;  // what the service thread found
  std::thread thread_;
};

// Hands the message to the running copy; false when no pipe is there yet to
// take it (the running copy is starting or ending).
bool hand_over(const Names& names, const std::string& message, Steady::time_point deadline) {
  UniqueHandle pipe(::CreateFileW(names.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_BUSY) {
      // Another launch is being served: wait for our turn.
      ::WaitNamedPipeW(names.pipe.c_str(), std::max<DWORD>(milliseconds_until(deadline), 1));
      return false;
    }
    return error != ERROR_FILE_NOT_FOUND;  // anything else will not mend by waiting
  }
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || !runs_as(server, names.user)) return true;
  std::string bytes = message;
  DWORD sent = 0;
  if (transfer(pipe.get(), true, bytes.data(), static_cast<DWORD>(bytes.size()), sent, Steady::now() + kStepTimeout) !=
          Wait::done ||
      sent != bytes.size()) {
    return true;
  }
  // The answer comes once the running copy has the whole message; waiting
  // for it means that when this launch ends, its arguments have arrived.
  char answer[16];
  DWORD got = 0;
  (void)transfer(pipe.get(), false, answer, sizeof answer, got, Steady::now() + kStepTimeout);
  return true;
}

}  // namespace

std::expected<std::unique_ptr<SingleInstance>, std::string> claim_windows_single_instance(
    std::string_view name, const std::vector<std::string>& arguments, const std::string& working_folder,
    SingleInstance::Handler handler) {
  if (name.empty() || name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return std::unexpected(fmt::format("\"{}\" cannot name the running-copy mutex", name));
  }
  Names names;
  names.user = process_user(::GetCurrentProcess());
  if (names.user.empty()) return std::unexpected(fmt::format("cannot tell this process's user: {}", last_error_text()));
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  const std::wstring wide = win::to_wide(name);
  names.mutex = L"Local\\" + wide + L"-instance";
  names.pipe = fmt::format(L"\\\\.\\pipe\\{}-{}-{}-instance", wide, names.user, session);

  const std::string message = launch_message_line(arguments, working_folder);
  const auto deadline = Steady::now() + kStepTimeout;
  for (;;) {
    auto instance = std::make_unique<WindowsSingleInstance>(names, handler);
    const Claim claim = instance->start();
    if (claim == Claim::serving) return instance;
    if (claim == Claim::failed) return std::unexpected(instance->error());
    if (hand_over(names, message, deadline)) return std::unique_ptr<SingleInstance>();
    // Nothing answers in time: a second running copy would be worse.
    if (Steady::now() >= deadline) return std::unique_ptr<SingleInstance>();
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace velko
