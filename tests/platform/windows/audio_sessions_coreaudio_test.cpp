// Per-program audio sessions through Core Audio: another process's tone
// (velko_tone_player.exe beside this program) is listed with its process,
// module name, volume and meter; this program's own session never is.
// Under Wine only the module names and the refusal to list are seen.

#include "platform/windows/audio_sessions_coreaudio.hpp"

#include <windows.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "wine_check.hpp"

namespace {

// Starts a helper process that plays a tone, finds that process's audio session by process id, and
// tries the session's reads and writes. Name checks that need no audio run first, then one
// listing, and the helper starts only if that listing can be had, since every later step needs its
// session. Child owns the started process, so leaving the test at any later point also ends the
// helper. Two session objects from separate listings are kept side by side, so a write through one
// can be read through the other.
struct Child {
  PROCESS_INFORMATION info{};
  ~Child() {
    // The info is zeroed until CreateProcessW fills it, so a null handle means nothing was
    // started.
    if (info.hProcess == nullptr) return;
    TerminateProcess(info.hProcess, 0);
    // TerminateProcess returns before the process is gone, hence the wait, bounded at ten seconds.
    WaitForSingleObject(info.hProcess, 10'000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
};

bool start_tone_player(Child& child) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring program(path, length);
  // The + 1 keeps the last backslash: C:\t\a.exe becomes C:\t\velko_tone_player.exe. With no
  // backslash, npos + 1 wraps to 0 and the bare name is left.
  program = program.substr(0, program.find_last_of(L'\\') + 1) + L"velko_tone_player.exe";
  // The quotes hold a path with spaces together. CreateProcessW may write into the command line,
  // so it gets a mutable local string.
  std::wstring command = L"\"" + program + L"\" 60";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child.info) != 0;
}

// The session of `pid`, looked for until it appears or `deadline` passes.
std::shared_ptr<velko::AudioSession> session_of(velko::AudioSessionFacility& facility, std::uint32_t pid,
                                                std::chrono::seconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    // A failed listing counts like one without the pid: pause, then ask again.
    if (auto sessions = facility.sessions()) {
      for (auto& session : *sessions) {
        if (session->pid() == pid) return session;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

}  // namespace

int test_audio_sessions_coreaudio() {
  velko::wine::Check check("audio_sessions_coreaudio");
  check.equal(velko::process_exe_name(GetCurrentProcessId()), std::string("velko_windows_tests.exe"),
              "this process's module name, lower-cased");
  check.equal(velko::process_exe_name(0xFFFFFFF0u), std::string(), "no name for a process that does not exist");

  auto facility = velko::make_coreaudio_sessions();
  check.equal(facility->own_pid(), static_cast<std::uint32_t>(GetCurrentProcessId()), "its own process id");
  check.that(facility->is_program("spotify.exe", "spotify.exe"), "module names compare exactly");
  check.that(!facility->is_program("spotify", "spotify.exe"), "a name without .exe is another name");

  if (!facility->sessions()) {
    // Wine 8 activates the session manager but its session enumerator is
    // a stub: the listing is verified on a real Windows machine.
    check.skip("the session list cannot be had (Wine's IAudioSessionEnumerator is a stub)");
    return check.result();
  }
  Child child;
  if (!check.that(start_tone_player(child), "the tone player starts")) return check.result();
  const auto pid = static_cast<std::uint32_t>(child.info.dwProcessId);
  auto session = session_of(*facility, pid, std::chrono::seconds(20));
  if (!check.that(session != nullptr, "the tone player's session is listed")) return check.result();
  check.equal(session->program(), std::string("velko_tone_player.exe"), "attributed to its module name");
  check.that(!session->identity().empty(), "the session has an identity");
  auto again = session_of(*facility, pid, std::chrono::seconds(5));
  check.that(again != nullptr && again->identity() == session->identity(), "the identity holds between listings");

  check.that(session->set_volume(0.25f), "its volume is written");
  // The check above does not stop the test, so `again` may be null here; nullopt then fails the
  // next check.
  const auto lowered = again ? again->volume() : std::nullopt;
  check.that(lowered && std::fabs(*lowered - 0.25f) < 0.001f, "another look at the session reads the new level");
  check.that(session->set_volume(3.0f), "a level above the nominal one is written");
  // An empty optional is unequal to 1.0f, so a failed read fails this check too.
  check.that(session->volume() == 1.0f, "and is held at the nominal level");
  const auto peak = session->peak();
  check.that(peak && *peak >= 0.0f && *peak <= 1.0f, "its meter reads a peak within 0..1");

  if (auto sessions = facility->sessions()) {
    for (auto& listed : *sessions) check.that(listed->pid() != facility->own_pid(), "its own session is left out");
  }
  return check.result();
}
