// One running copy per user and session: later launches hand their
// arguments over and end, a released or ended copy leaves the role to the
// next.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/launcher_windows.hpp"
#include "platform/windows/process_runner_windows.hpp"
#include "platform/windows/single_instance_windows.hpp"
#include "platform/windows/win32_text.hpp"
#include "wine_check.hpp"
#include "wine_programs.hpp"

namespace {

// Claims the single-instance role again and again, in this process and in a helper, and checks who
// gets it. A claim has three outcomes: an error, a null for a launch that was handed over, or an
// object that holds the role. Launches records what reaches the running copy: the handler appends
// under the mutex and wakes wait_for, which gives up after ten seconds. Its list is never cleared,
// so counts and indexes run on through the whole test, and it must outlive the claims that use its
// handler.
struct Launches {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::vector<std::string>, std::string>> seen;

  velko::SingleInstance::Handler handler() {
    return [this](std::vector<std::string> arguments, std::string folder) {
      std::lock_guard lock(mutex);
      seen.emplace_back(std::move(arguments), std::move(folder));
      arrived.notify_all();
    };
  }

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
  }
};

}  // namespace

int test_single_instance_windows() {
  using namespace velko;
  wine::Check check("single_instance_windows");
  // The process id keeps two test runs at the same time from claiming each other's role.
  const std::string name = "com.tarvin.prueba-" + std::to_string(::GetCurrentProcessId());
  Launches launches;

  auto first = claim_windows_single_instance(name, {"velko.exe"}, "C:\\", launches.handler());
  if (!check.that(first && *first, "the first launch becomes the running copy")) return check.result();

  // Quotes, a line break, text beyond ASCII and an empty last argument would each show a hand-over
  // that splits or trims.
  const std::vector<std::string> awkward = {"C:\\Program Files\\Velko\\velko.exe", "tarvin://abrir?x=1&y=\"2\"",
                                            "line\nbreak", "ñandú €", ""};
  auto second = claim_windows_single_instance(name, awkward, "C:\\Users\\ana", launches.handler());
  check.that(second && !*second, "a later launch is handed over and gets null");
  auto third = claim_windows_single_instance(name, {"velko.exe", "C:\\Fotos\\gato.png"}, "D:\\", launches.handler());
  check.that(third && !*third, "and another");
  // The claims can return before the handler has run, so the list is read after the wait and under
  // its lock.
  if (check.that(launches.wait_for(2), "both launches reach the running copy")) {
    std::lock_guard lock(launches.mutex);
    check.that(launches.seen[0].first == awkward, "the arguments arrive as they were given");
    check.equal(launches.seen[0].second, std::string("C:\\Users\\ana"), "with the working folder");
    check.equal(launches.seen[1].second, std::string("D:\\"), "one launch at a time, in order");
  }

  (*first)->release();
  (*first)->release();
  // The role was released twice above; the second release must do no harm, and the role must be
  // free for this claim.
  auto next = claim_windows_single_instance(name, {"velko.exe"}, "C:\\", launches.handler());
  check.that(next && *next, "after a release the next launch becomes the running copy");
  // Destroying the object gives the role up, so the next part starts with nobody holding it.
  next->reset();

  // A copy that ended without giving the role up (its thread died holding
  // the mutex) does not keep the next one from starting.
  const std::wstring mutex_name = L"Local\\" + win::to_wide(name) + L"-instance";
  // This handle keeps the mutex object alive after the thread has closed its own. Without it the
  // object would vanish with the last handle, and there would be nothing abandoned to take over.
  HANDLE kept = ::CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  std::thread([&] {
    // The thread takes the mutex and ends without releasing it, which is how Windows comes to mark
    // a mutex as abandoned.
    HANDLE held = ::CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    ::WaitForSingleObject(held, 0);
    ::CloseHandle(held);
  }).join();
  // A wait on an abandoned mutex succeeds with its own result, WAIT_ABANDONED, which has to count
  // as getting the role.
  auto after_crash = claim_windows_single_instance(name, {"velko.exe"}, "C:\\", launches.handler());
  check.that(after_crash && *after_crash, "an abandoned role is taken over");
  after_crash->reset();
  ::CloseHandle(kept);

  // Between processes: a launch in another process hands over; a running
  // copy that is killed leaves the role to the next launch.
  const std::string shared = name + "-procesos";
  auto running = claim_windows_single_instance(shared, {}, "C:\\", launches.handler());
  if (check.that(running && *running, "this process is the running copy")) {
    // The helper gets a dash where the later run passes the name of an event.
    auto handed = make_windows_process_runner()->run(
        {wine::child_program(), {"claim", shared, "-", "velko.exe", "tarvin://x?token=1 2"}});
    check.that(handed && handed->standard_output == "handed", "the other process hands its launch over");
    // Two launches were recorded earlier, so this one is the third and sits at index 2.
    if (check.that(launches.wait_for(3), "and it arrives")) {
      std::lock_guard lock(launches.mutex);
      check.that(launches.seen[2].first == std::vector<std::string>{"velko.exe", "tarvin://x?token=1 2"},
                 "with its arguments");
    }
    (*running)->release();
  }
  const std::wstring event_name = L"Local\\" + win::to_wide(shared) + L"-ready";
  // Created before the helper starts, so the name exists when it looks for it. It is a
  // manual-reset event and stays set once signalled, even if the wait begins later.
  UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
  auto line =
      windows_command_line(wine::child_program().native(), {L"claim", win::to_wide(shared), event_name, L"velko.exe"});
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  if (check.that(line && ::CreateProcessW(wine::child_program().c_str(), line->data(), nullptr, nullptr, FALSE,
                                          CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started),
                 "a second process starts")) {
    // Takes ownership of the process handle, which is still needed to end the process and wait for
    // it.
    UniqueHandle process(started.hProcess);
    ::CloseHandle(started.hThread);
    // Killing the helper before this signal could hit it before it held the role, and the takeover
    // would prove nothing.
    check.that(::WaitForSingleObject(ready.get(), 10000) == WAIT_OBJECT_0, "it becomes the running copy");
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 10000);
    // Claimed after the wait for the process to end, since TerminateProcess returns before the
    // process is gone.
    auto successor = claim_windows_single_instance(shared, {}, "C:\\", launches.handler());
    check.that(successor && *successor, "once it is killed, the next launch takes over");
  }

  // The name becomes part of kernel object names, where a backslash separates the namespace from
  // the rest.
  for (const char* bad : {"", "a\\b"}) {
    check.that(!claim_windows_single_instance(bad, {}, "", launches.handler()), "refused name: " + std::string(bad));
  }
  return check.result();
}
