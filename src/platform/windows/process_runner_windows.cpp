// Outside programs on Windows.

#include "platform/windows/process_runner_windows.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/stop_request.hpp"
#include "platform/windows/launcher_windows.hpp"

namespace velko {
namespace {

// How often a wait looks at the stop request of the process.
constexpr DWORD kStopTickMs = 100;

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Ordinal comparison that ignores case, so L"TOOL.EXE" ends with L".exe" under every locale. The
// size check comes first because the subtraction below would wrap for a text shorter than the
// suffix.
bool ends_with_letters(std::wstring_view text, std::wstring_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::wstring_view end = text.substr(text.size() - suffix.size());
  return ::CompareStringOrdinal(end.data(), static_cast<int>(end.size()), suffix.data(),
                                static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

// The colon counts too: L"C:tool" is relative to the current folder of a drive, so it is taken as
// a path and not as a name to look up.
bool has_folder_part(std::wstring_view name) { return name.find_first_of(L"\\/:") != std::wstring_view::npos; }

// Relative entries would make the answer depend on the working folder.
bool absolute_entry(std::wstring_view entry) {
  if (entry.starts_with(L"\\\\")) return true;
  // L"C:\\tools" passes. L"C:tools" and L"\\tools" do not, since they depend on the current folder
  // or the current drive.
  return entry.size() >= 3 && std::iswalpha(entry[0]) && entry[1] == L':' && (entry[2] == L'\\' || entry[2] == L'/');
}

bool is_file(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring environment_path() {
  // This size counts the terminating null, while the length of the second call does not, so the
  // resize drops it: a PATH of 10 characters gives size 11 and length 10. The minimum matters if
  // the variable grew in between, when the second call answers with a larger size instead.
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"PATH", value.data(), size);
  value.resize(std::min<DWORD>(length, size));
  return value;
}

// One end of a child's output: the parent's side of a named pipe opened for
// overlapped reads (anonymous pipes have none), so one thread can wait for
// the program and both streams together with a limit.
struct OutputPipe {
  UniqueHandle read;
  UniqueHandle write;  // the child's end, inheritable; closed once it started
  UniqueHandle event;
  // The system writes to this structure and to the buffer while a read is pending, so the object
  // must neither move nor be destroyed before that read has ended.
  OVERLAPPED overlapped{};
  std::array<char, 65536> buffer{};
  // A read was issued and its result not yet collected. The event means something only while this
  // is set, and no second read may start, since it would reuse the same buffer.
  bool pending = false;
  bool open = true;
  std::string text;

  // Starts reads until one has to wait; what completes at once is kept.
  void pump() {
    while (open && !pending) {
      ::ResetEvent(event.get());
      // Every read starts from a cleared structure. The event is reset beforehand because a read
      // that completes at once leaves it signalled too.
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event.get();
      DWORD got = 0;
      if (::ReadFile(read.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, &overlapped)) {
        text.append(buffer.data(), got);
      } else if (::GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        open = false;  // the writers are gone (ERROR_BROKEN_PIPE) or the read failed
      }
    }
  }

  // The pending read's event fired.
  void complete() {
    DWORD got = 0;
    if (::GetOverlappedResult(read.get(), &overlapped, &got, FALSE)) {
      text.append(buffer.data(), got);
    } else if (::GetLastError() == ERROR_IO_INCOMPLETE) {
      // The read is still under way, so it stays marked as pending and its buffer is left alone.
      return;
    } else {
      open = false;
    }
    // Cleared before pump(), which issues no read while one is marked as pending.
    pending = false;
    pump();
  }

  // Takes what the ended program wrote; whatever it left running may hold
  // the pipe open, so nothing more is waited for.
  void finish() {
    while (pending && ::WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0) complete();
    // Cancelling only asks for the end of the read. The result call with TRUE then waits until the
    // system has let go of the buffer, and it succeeds if data arrived before the cancel, so those
    // bytes are kept.
    if (pending) {
      ::CancelIoEx(read.get(), &overlapped);
      DWORD got = 0;
      if (::GetOverlappedResult(read.get(), &overlapped, &got, TRUE)) text.append(buffer.data(), got);
      pending = false;
    }
  }
};

std::expected<std::unique_ptr<OutputPipe>, std::string> make_output_pipe() {
  static std::atomic<unsigned> counter{0};
  // The process id separates running programs, and the atomic counter separates pipes made at the
  // same moment on several threads.
  const std::wstring name = fmt::format(L"\\\\.\\pipe\\velko-output-{}-{}-{}", ::GetCurrentProcessId(),
                                        counter.fetch_add(1), ::GetTickCount64());
  auto pipe = std::make_unique<OutputPipe>();
  // The first instance only: a pipe somebody made under this name first is
  // not ours to read.
  pipe->read = UniqueHandle(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
  if (!pipe->read.valid()) return std::unexpected(last_error_text());
  // Only the write end is made inheritable. The read end was created without such attributes, so a
  // child never holds it.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe->write = UniqueHandle(
      ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe->write.valid()) return std::unexpected(last_error_text());
  // Manual reset, not signalled at first: pump() resets it before each read, and a wait leaves it
  // signalled for complete().
  pipe->event = UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!pipe->event.valid()) return std::unexpected(last_error_text());
  return pipe;
}

DWORD milliseconds_until(Steady::time_point deadline) {
  // Rounding up keeps a wait from ending before the deadline: 0.3 ms left gives 1, not 0. A
  // deadline that has passed gives 0, and the upper bound stays one below INFINITE, which would
  // mean no limit at all.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

// The standard handles a child gets and nothing else of ours: other pipes
// open at the same moment (another run on another thread) stay out of it.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::array<HANDLE, 3> handles) : handles_(handles) {
    // The first call is expected to fail and only reports the size needed. The attribute keeps a
    // pointer to handles_ rather than a copy, so this object must stay in place until
    // CreateProcessW has returned; hence it cannot be copied.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
             ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         sizeof(HANDLE) * handles_.size(), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (ready_) ::DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return ready_ ? list_ : nullptr; }

 private:
  std::array<HANDLE, 3> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

// Holds nothing but the search path, which is not changed after construction. Each run keeps its
// pipes, handles and result in locals.
class WindowsProcessRunner final : public ProcessRunner {
 public:
  explicit WindowsProcessRunner(std::optional<std::wstring> search_path) : search_path_(std::move(search_path)) {}

  std::optional<fs::path> find_program(std::string_view name) const override {
    // A search path that was given but is empty still counts as given: nothing is found then, and
    // the environment is not asked.
    return find_windows_program(win::to_wide(name), search_path_ ? *search_path_ : environment_path());
  }

  // Resolves the program, builds its command line, creates the pipes, starts it suspended, puts it
  // in a job, resumes it and waits. An error is returned only up to the start; after that the
  // caller gets a result, even when the program was ended early.
  std::expected<ProcessResult, std::string> run(const ProcessRequest& request) override {
    if (stop_requested()) return std::unexpected(windows_error_text(ERROR_CANCELLED));
    auto program = resolve_windows_program(request.program, search_path_);
    if (!program) return std::unexpected(program.error());
    std::vector<std::wstring> arguments;
    arguments.reserve(request.arguments.size());
    for (const auto& argument : request.arguments) arguments.push_back(win::to_wide(argument));
    auto line = windows_command_line(program->native(), arguments);
    if (!line) return std::unexpected(windows_error_text(ERROR_INVALID_PARAMETER));

    auto out = make_output_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_output_pipe();
    if (!err) return std::unexpected(err.error());
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Standard input is the null device, so a program that reads it meets the end of the input at
    // once instead of waiting for somebody to type.
    UniqueHandle empty_input(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr));
    if (!empty_input.valid()) return std::unexpected(last_error_text());

    InheritedHandles handles({empty_input.get(), (*out)->write.get(), (*err)->write.get()});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = empty_input.get();
    startup.StartupInfo.hStdOutput = (*out)->write.get();
    startup.StartupInfo.hStdError = (*err)->write.get();
    startup.lpAttributeList = handles.list();
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
    // The flag tells CreateProcessW that the larger structure is in use. Without a list it is left
    // out, and the plain start-up fields still carry the three standard handles.
    if (startup.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION started{};
    // The line is passed as writable data because CreateProcessW may change it in place.
    // Inheritance must be TRUE for the handle list to have effect.
    if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                          &startup.StartupInfo, &started)) {
      return std::unexpected(last_error_text());
    }
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    // In the job before it runs, so that everything it starts is in it too.
    // Where the system refuses a job (an outer one that forbids nesting) the
    // limit ends the program alone.
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.valid() && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
    ::ResumeThread(thread.get());
    thread.reset();
    // The child has its own copies by now. Were our write ends left open, the pipes would never
    // report that their writers are gone, and reads would stay pending after the program had
    // closed its output.
    empty_input.reset();
    (*out)->write.reset();
    (*err)->write.reset();
    // The job has no limits set, so closing its handle on return does not end what a program that
    // finished by itself left running.
    return wait_for(process.get(), job.get(), request, **out, **err);
  }

 private:
  // Waits for the program while draining both streams, since a program whose pipe is full would
  // block on its next write and never end.
  static ProcessResult wait_for(HANDLE process, HANDLE job, const ProcessRequest& request, OutputPipe& out,
                                OutputPipe& err) {
    ProcessResult result;
    std::optional<Steady::time_point> deadline;
    // Fixed once, so that neither the ticks nor arriving output extend the limit.
    if (request.time_limit) deadline = Steady::now() + *request.time_limit;
    out.pump();
    err.pump();
    for (;;) {
      // The two arrays run in parallel: an index that woke the wait names its pipe. The process
      // sits at index 0, and the lowest signalled index is the one reported, so its end is seen
      // even while output keeps coming.
      HANDLE waits[3] = {process, nullptr, nullptr};
      OutputPipe* pipes[3] = {nullptr, nullptr, nullptr};
      DWORD count = 1;
      for (OutputPipe* pipe : {&out, &err}) {
        if (!pipe->pending) continue;
        pipes[count] = pipe;
        waits[count++] = pipe->event.get();
      }
      // The stop request is looked at on a short tick, the limit as it comes.
      const DWORD left = deadline ? milliseconds_until(*deadline) : INFINITE;
      const DWORD limit = std::min<DWORD>(left, kStopTickMs);
      // With a stop already requested the wait is skipped and treated as a timeout, which leads
      // straight to the ending below.
      const DWORD woke = stop_requested() ? WAIT_TIMEOUT : ::WaitForMultipleObjects(count, waits, FALSE, limit);
      if (woke == WAIT_OBJECT_0) break;
      if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
        pipes[woke - WAIT_OBJECT_0]->complete();
        continue;
      }
      // An ordinary tick goes round again. With 250 ms left the wait is 100 and 250 > 100
      // continues; with 50 left the wait is 50, so its timeout is the limit itself. Without a
      // limit, left is INFINITE and each tick continues.
      if (woke == WAIT_TIMEOUT && !stop_requested() && left > limit) continue;
      // The limit passed, the process is stopping (or waiting failed, which
      // must not leave the program running unwatched).
      result.stopped = woke == WAIT_TIMEOUT && stop_requested();
      // A stop request wins over a limit that passed in the same wait, so at most one of the two
      // is set.
      result.timed_out = woke == WAIT_TIMEOUT && !result.stopped;
      if (job == nullptr || !::TerminateJobObject(job, 1)) ::TerminateProcess(process, 1);
      ::WaitForSingleObject(process, INFINITE);
      break;
    }
    // Both ways out of the loop get here with the process ended, so what it wrote before a forced
    // end is kept as well.
    out.finish();
    err.finish();
    result.standard_output = std::move(out.text);
    result.standard_error = std::move(err.text);
    DWORD code = 0;
    // After a forced end the code would be the 1 passed to the terminate call, not an answer of
    // the program.
    if (!result.timed_out && !result.stopped && ::GetExitCodeProcess(process, &code))
      result.exit_code = static_cast<int>(code);
    return result;
  }

  std::optional<std::wstring> search_path_;
};

}  // namespace

std::optional<fs::path> find_windows_program(std::wstring_view name, std::wstring_view search_path) {
  // A null inside the name would cut the path short at the system call, so that another file than
  // the one named would be checked.
  if (name.empty() || has_folder_part(name) || name.find(L'\0') != std::wstring_view::npos) return std::nullopt;
  std::vector<std::wstring> candidates;
  if (ends_with_letters(name, L".exe") || ends_with_letters(name, L".com")) {
    candidates.emplace_back(name);
  } else {
    // Any other ending is kept as part of the name: L"tool.v2" is tried as L"tool.v2.exe", then
    // L"tool.v2.com". Both are tried in one folder before the next folder.
    candidates.push_back(std::wstring(name) + L".exe");
    candidates.push_back(std::wstring(name) + L".com");
  }
  // A list of C:\a;;"D:\b" yields C:\a, an empty entry, which is skipped as not absolute, and D:\b
  // without its quotes. The last entry has no separator after it, which ends the loop.
  std::wstring_view rest = search_path;
  while (true) {
    const std::size_t cut = rest.find(L';');
    std::wstring_view entry = rest.substr(0, cut);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    if (absolute_entry(entry)) {
      for (const auto& candidate : candidates) {
        fs::path path = fs::path(std::wstring(entry)) / candidate;
        if (is_file(path)) return path;
      }
    }
    if (cut == std::wstring_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> resolve_windows_program(const fs::path& program,
                                                             const std::optional<std::wstring>& search_path) {
  fs::path found = program;
  if (!has_folder_part(program.native())) {
    auto looked_up = find_windows_program(program.native(), search_path ? *search_path : environment_path());
    if (!looked_up) return std::unexpected(windows_error_text(ERROR_FILE_NOT_FOUND));
    found = std::move(*looked_up);
  }
  // Checked after the lookup, on the final path. The lookup finds only .exe and .com files, so
  // this concerns paths the caller gave in full.
  if (ends_with_letters(found.native(), L".bat") || ends_with_letters(found.native(), L".cmd")) {
    return std::unexpected(windows_error_text(ERROR_BAD_EXE_FORMAT));
  }
  return found;
}

// The command line is taken by value because CreateProcessW may write to the buffer. No handles
// are inherited, and success means only that the process was created.
std::expected<void, std::string> start_detached(const std::wstring& application, std::wstring command_line,
                                                DWORD creation_flags) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, creation_flags, nullptr,
                        nullptr, &startup, &started)) {
    return std::unexpected(last_error_text());
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

std::shared_ptr<ProcessRunner> make_windows_process_runner(std::optional<std::wstring> search_path) {
  return std::make_shared<WindowsProcessRunner>(std::move(search_path));
}

}  // namespace velko
