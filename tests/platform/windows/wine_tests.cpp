// The Windows backend's test program, run under Wine by scripts/test (and
// on a real Windows machine as it is): every facility's `test_<facility>`,
// or only those named on the command line. Each facility ends on "ok",
// "skipped" (part of it could not be shown here; the reasons close the
// summary) or "FAILED". Exits 1 when any failed.

#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>

#include "wine_check.hpp"

// One line per facility, in the order they run.
int test_wine_check();
int test_portable();
int test_resources();
int test_folders_known();
int test_system_facts_windows();
int test_end_requests_win32();
int test_library_loader_windows();
int test_platform_windows();
int test_launcher_windows();
int test_process_runner_windows();
int test_registration_registry();
int test_secret_store_credman();
int test_loopback_windows();
int test_single_instance_windows();
int test_desktop_win32();
int test_key_state_win32();
int test_key_grab_win32();
int test_foreground_win32();
int test_window_frames_dwm();
int test_accessibility_uia();
int test_audio_wasapi();
int test_audio_sessions_coreaudio();
int test_media_smtc();

namespace {

// `name` is both the word accepted on the command line and the one printed with the verdict; `run`
// returns one of the three result values.
struct FacilityTest {
  const char* name;
  int (*run)();
};

// A declaration above runs nothing without its row here. The table's order is the order of the
// run, and wine_check stays first: the others rely on its checks, and it expects the list of skips
// to be still empty.
constexpr FacilityTest kTests[] = {
    {"wine_check", test_wine_check},
    {"portable", test_portable},
    {"resources", test_resources},
    {"folders_known", test_folders_known},
    {"system_facts_windows", test_system_facts_windows},
    {"end_requests_win32", test_end_requests_win32},
    {"library_loader_windows", test_library_loader_windows},
    {"platform_windows", test_platform_windows},
    {"launcher_windows", test_launcher_windows},
    {"process_runner_windows", test_process_runner_windows},
    {"registration_registry", test_registration_registry},
    {"secret_store_credman", test_secret_store_credman},
    {"loopback_windows", test_loopback_windows},
    {"single_instance_windows", test_single_instance_windows},
    {"desktop_win32", test_desktop_win32},
    {"key_state_win32", test_key_state_win32},
    {"key_grab_win32", test_key_grab_win32},
    {"foreground_win32", test_foreground_win32},
    {"window_frames_dwm", test_window_frames_dwm},
    {"accessibility_uia", test_accessibility_uia},
    {"audio_wasapi", test_audio_wasapi},
    {"audio_sessions_coreaudio", test_audio_sessions_coreaudio},
    {"media_smtc", test_media_smtc},
};

// Without arguments every facility is chosen. Names must match exactly; their order on the command
// line does not matter, and one given twice still runs once.
bool chosen(const char* name, int argc, char** argv) {
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // All names are checked before anything runs. A misspelt one would otherwise choose no test, and
  // a run with nothing failed exits 0; here it exits 2, apart from the 1 of a failed test.
  for (int i = 1; i < argc; ++i) {
    bool known = false;
    for (const auto& test : kTests) known = known || std::strcmp(argv[i], test.name) == 0;
    if (!known) {
      std::fprintf(stderr, "no test of a facility named %s\n", argv[i]);
      return 2;
    }
  }
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  for (const auto& test : kTests) {
    if (!chosen(test.name, argc, argv)) continue;
    std::fflush(stderr);
    // Starts as failed, so a test that throws before returning counts as a failure while the
    // remaining ones still run.
    int result = velko::wine::kFailed;
    try {
      result = test.run();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "  FAIL %s: threw %s\n", test.name, error.what());
    } catch (...) {
      std::fprintf(stderr, "  FAIL %s: threw\n", test.name);
    }
    // Any result other than passed or skipped ends in the last branch and keeps this word.
    const char* verdict = "FAILED";
    if (result == velko::wine::kPassed) {
      ++passed;
      verdict = "ok";
    } else if (result == velko::wine::kSkipped) {
      ++skipped;
      verdict = "skipped";
    } else {
      ++failed;
    }
    std::fprintf(stdout, "%s %s\n", verdict, test.name);
    // Failures go to stderr and verdicts to stdout. Flushing after each test keeps the two in step
    // when both end up in one log.
    std::fflush(stdout);
  }
  // The last number is the size of the table, not of the run: with one facility named, the line
  // may read "1 passed, 0 failed, 0 skipped (of 23 facility tests in the table)".
  std::fprintf(stdout, "%d passed, %d failed, %d skipped (of %zu facility tests in the table)\n", passed, failed,
               skipped, std::size(kTests));
  for (const auto& reason : velko::wine::skipped_reasons()) std::fprintf(stdout, "  skipped %s\n", reason.c_str());
  // Skips do not change the exit code; only their lines above tell of them.
  return failed == 0 ? 0 : 1;
}
