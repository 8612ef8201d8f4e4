/*
 * Checks how Linux desktop applications are found and started, and how a job runs under limits.
 * Exec values are split into arguments, and lookups go through throwaway user and system folders
 * filled with desktop entries. The opening tests change PATH and the runtime folder, then start
 * real processes that write what they were given into files. Those files are written under a
 * temporary name and renamed, so a waiting test that sees one can read it whole. The last test
 * uses no fixture and compares a job's result with its expected bytes or kind of failure.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/linux/isolated_work_linux.hpp"
#include "platform/linux/launcher_linux.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntries, ExecValuesBecomeArgumentLists) {
  using Args = std::vector<std::string>;
  // File and icon codes (%U, %f, %i, %u) vanish without leaving an empty argument, while %c
  // becomes the given name, %k the entry's path and %% a single percent sign. Inside double quotes
  // a backslash keeps the next character as it is, so \$HOME stays the text $HOME. An unclosed
  // quote or a blank value gives no list at all, which is different from an empty one.
  const std::vector<std::pair<std::string, std::optional<Args>>> cases{
      {"gimp-2.10 %U", Args{"gimp-2.10"}},
      {"\"/opt/Mi App/app\" --nueva-ventana %f", Args{"/opt/Mi App/app", "--nueva-ventana"}},
      {"sh -c \"echo \\\"hola\\\" \\\\ \\$HOME\"", Args{"sh", "-c", "echo \"hola\" \\ $HOME"}},
      {"app --porcentaje=100%% --titulo=%c --entrada=%k",
       Args{"app", "--porcentaje=100%", "--titulo=Editor", "--entrada=/x/app.desktop"}},
      {"app %i %u", Args{"app"}},
      {"\"sin cerrar", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& [exec, expected] : cases) {
    EXPECT_EQ(desktop_exec_arguments(exec, "Editor", "/x/app.desktop"), expected) << exec;
  }
}

class Applications : public ::testing::Test {
 protected:
  Applications() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and not a temporary.
    std::string pattern = (fs::temp_directory_path() / "velko-apps-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "user" / "sub");
    fs::create_directories(root_ / "system");
    fs::create_directories(root_ / "bin");
    program_ = root_ / "bin" / "editor-real";
    viewer_ = root_ / "bin" / "visor-real";
    // The programs must exist and be executable to stand for installed ones; the lookup below
    // refuses an entry whose program is missing.
    for (const auto& program : {program_, viewer_}) {
      std::ofstream(program) << "#!/bin/sh\n";
      ::chmod(program.c_str(), 0755);
    }
  }
  ~Applications() override {
    // The overload taking an error code reports a failed removal without throwing, which matters
    // inside a destructor.
    std::error_code error;
    fs::remove_all(root_, error);
  }
  void entry(const fs::path& relative, const std::string& body) { std::ofstream(root_ / relative) << body; }
  // The order is the precedence: the user's folder comes first, so user/editor.desktop hides
  // system/editor.desktop although the latter names a program of its own.
  std::vector<fs::path> folders() const { return {root_ / "user", root_ / "system"}; }
  fs::path root_;
  fs::path program_;
  fs::path viewer_;
};

TEST_F(Applications, APlainNameFindsTheInstalledApplicationOnly) {
  const std::string exec = "Exec=" + program_.string() + " %F\n";
  entry("user/editor.desktop", "[Desktop Entry]\nType=Application\nName=Mi Editor\n" + exec);
  // This entry lies one folder down, so its id joins the folder and the file name with a dash:
  // user/sub/visor.desktop is found as sub-visor.
  entry("user/sub/visor.desktop",
        "[Desktop Entry]\nType=Application\nName=Visor de Fotos\nExec=" + viewer_.string() + "\n");
  entry("system/oculto.desktop", "[Desktop Entry]\nType=Application\nName=Oculto\nNoDisplay=true\n" + exec);
  entry("system/enlace.desktop", "[Desktop Entry]\nType=Link\nName=Enlace\nURL=https://x\n");
  entry("system/falta.desktop", "[Desktop Entry]\nType=Application\nName=Falta\nExec=/no/existe/programa\n");
  entry("system/editor.desktop", "[Desktop Entry]\nType=Application\nName=Otro Editor\nExec=/bin/false\n");
  // The keys are complete and the program exists, but they stand under another group than [Desktop
  // Entry], so they must not count.
  entry("system/grupo.desktop", "[Otra Cosa]\nType=Application\nName=Grupo\n" + exec);

  const auto found = [&](const std::string& name) { return find_desktop_application(name, folders()); };
  ASSERT_TRUE(found("editor"));  // the file name, the user's entry hiding the system's
  EXPECT_EQ(found("editor")->arguments, std::vector<std::string>{program_.string()});
  EXPECT_EQ(found("MI EDITOR")->name, "Mi Editor");                           // the Name, letter case aside
  EXPECT_EQ(found("sub-visor")->name, "Visor de Fotos");                      // a sub-folder's id
  EXPECT_EQ(found("editor-real")->entry, root_ / "user" / "editor.desktop");  // the Exec program
  // The first four have entries that fail for different reasons: NoDisplay, a link type, a missing
  // program and a foreign group. The next three are command names without an entry here, and being
  // a command is not enough to be found. The empty name must match nothing either.
  for (const std::string name : {"oculto", "enlace", "falta", "grupo", "poweroff", "reboot", "sh", ""}) {
    EXPECT_FALSE(found(name)) << name;
  }
}

// A desktop of its own: a private runtime folder and an opener on PATH that
// writes down the arguments it was started with.
class PrivateOpening : public ::testing::Test {
 protected:
  PrivateOpening() {
    std::string pattern = (fs::temp_directory_path() / "velko-open-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "bin");
    fs::create_directory(root_ / "runtime");
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    // The script writes one argument per line next to itself, since $0 is its own path, giving
    // bin/xdg-open.args. The final mv makes the file appear in one step, so the reader never
    // catches it half written.
    std::ofstream(root_ / "bin" / "xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n";
    ::chmod((root_ / "bin" / "xdg-open").c_str(), 0755);
    // The private folder comes first so that its xdg-open wins over an installed one; the system
    // folders stay because the scripts still need mv and sleep.
    keep("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
    keep("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  }
  ~PrivateOpening() override {
    for (const auto& [name, value] : kept_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code error;
    fs::remove_all(root_, error);
  }
  void keep(const std::string& name, const std::string& value) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // unset variable is kept as nullopt, so that it can be told from one set to an empty string.
    const char* before = std::getenv(name.c_str());
    kept_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // What the opener was given, once it has run.
  std::string opener_arguments() const {
    const fs::path args = root_ / "bin" / "xdg-open.args";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The opener runs on its own, so its file may appear after open() has returned. If it never
    // does, the read below finds no file and the answer is an empty string.
    while (!fs::exists(args) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(args);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(PrivateOpening, TheOpenerGetsTheAddressAndOtherUsersAreSaidToSeeIt) {
  auto launcher = make_desktop_launcher();
  ASSERT_TRUE(launcher->open("http://127.0.0.1:9/abc"));
  // One line with one newline shows that the opener got exactly one argument, with the address
  // unchanged.
  EXPECT_EQ(opener_arguments(), "http://127.0.0.1:9/abc\n");
  EXPECT_TRUE(launcher->command_lines_public());
}

// The first line of a file once it stands there whole, "" after 30 s.
std::string first_line_when_written(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST_F(PrivateOpening, AStartedProgramHoldsOnlyTheStandardDescriptorsInASessionOfItsOwn) {
  // Open without close-on-exec, as many of the web engine's descriptors are.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard descriptors, so a leak could only be noticed with a higher
  // one.
  ASSERT_GT(leaky, 2);
  const fs::path pid_file = root_ / "pid";
  auto launcher = make_desktop_launcher();
  // With sh -c, the first argument after the script becomes $0, here the path of the pid file.
  // exec replaces the shell without changing its process id, so the written pid is also that of
  // sleep.
  ASSERT_TRUE(launcher->start_program(
      "sh", {"-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 60", pid_file.string()}));
  const std::string pid = first_line_when_written(pid_file);
  ASSERT_FALSE(pid.empty());
  const fs::path process = fs::path("/proc") / pid;
  // Once the shell has become `sleep`, what it holds is what it was given.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Before the exec the shell may hold descriptors of its own, so the listing waits until the
  // process name has changed.
  while (first_line_when_written(process / "comm") != "sleep" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator(process / "fd")) descriptors.push_back(entry.path().filename());
  // Directory order is not defined, so the names are sorted before they are compared.
  std::sort(descriptors.begin(), descriptors.end());
  EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
  // /proc/<pid>/stat: "pid (comm) state ppid pgrp session ..."
  std::istringstream stat(first_line_when_written(process / "stat"));
  std::string field;
  std::vector<std::string> fields;
  while (stat >> field) fields.push_back(field);
  // Splitting on blanks works because the name, (sleep), contains none. Index 5 is the session id,
  // which equals the pid only in a process that leads its session.
  ASSERT_GE(fields.size(), 6u);
  EXPECT_EQ(fields[5], pid) << "a session of its own";
  ::kill(std::stoi(pid), SIGKILL);
  ::close(leaky);
}

TEST_F(PrivateOpening, AStartedProgramGetsTheEnvironmentTheProgramStartedWith) {
  // This must be set before the launcher is made and changed after it, or the test could not tell
  // the earlier environment from the current one.
  keep("VELKO_TEST_SET_AT_START", "antes");
  auto launcher = make_desktop_launcher();
  // What the program sets afterwards for its own web engine.
  keep("VELKO_TEST_SET_AT_START", "después");
  keep("VELKO_TEST_SET_LATER", "0");
  const fs::path seen = root_ / "seen";
  // ${NAME-none} gives none only when the variable is unset; a variable passed on as empty would
  // leave nothing after the bar.
  ASSERT_TRUE(launcher->start_program(
      "sh",
      {"-c", "echo \"$VELKO_TEST_SET_AT_START|${VELKO_TEST_SET_LATER-none}\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"",
       seen.string()}));
  EXPECT_EQ(first_line_when_written(seen), "antes|none");
}

TEST(IsolatedWork, AnswersTheJobsBytesOrItsFailure) {
  auto work = make_child_process_work();
  IsolationLimits limits;
  limits.deadline = std::chrono::milliseconds(3000);
  EXPECT_EQ(work->run([] { return std::string("hecho"); }, limits).value(), "hecho");
  // The job sees the program's memory as it was.
  const std::string before(100000, 'q');
  EXPECT_EQ(work->run([&] { return before.substr(0, 3); }, limits).value(), "qqq");

  // The job below never ends by itself, so a short deadline keeps the test quick.
  limits.deadline = std::chrono::milliseconds(300);
  EXPECT_EQ(work->run(
                    [] {
                      while (true) std::this_thread::yield();
                      // Never reached, but it makes the lambda's return type std::string, as a
                      // job's must be.
                      return std::string();
                    },
                    limits)
                .error(),
            IsolationFailure::timed_out);
  // The longer deadline is back so that only the size limit can be hit: 1000 bytes against 10.
  limits.deadline = std::chrono::milliseconds(3000);
  limits.output_bytes = 10;
  EXPECT_EQ(work->run([] { return std::string(1000, 'x'); }, limits).error(), IsolationFailure::too_much_output);
  // Raised to 1 MiB, so that the ten-byte cap does not decide the cases that follow.
  limits.output_bytes = std::size_t{1} << 20;
#if !defined(__SANITIZE_ADDRESS__)
  // The job asks for 1 GiB against a limit of 256 MiB, so its allocation has to fail.
  limits.memory_bytes = std::size_t{256} << 20;
  EXPECT_EQ(work->run([] { return std::string(std::size_t{1} << 30, 'm'); }, limits).error(),
            IsolationFailure::out_of_memory);
#endif
  // An int is thrown, not a std::exception, and it must still come back as a failure and not end
  // the test program.
  EXPECT_EQ(work->run([]() -> std::string { throw 1; }, limits).error(), IsolationFailure::failed);
}

}  // namespace
}  // namespace velko
