// The running-copy guard with real processes: later launches (a helper
// program) hand their arguments over, release and crashes let a new copy take
// over, what is not a launch message of this user is dropped, and the private
// folder rules.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "platform/linux/single_instance_unix.hpp"

extern char** environ;

namespace velko {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An upper limit for waits that normally end as soon as their event comes, so a large value costs
// time only when something fails.
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr uid_t kOtherUser = 65534;  // nobody
const std::string kName = "com.example.velko-test";

int deadline_ms() { return static_cast<int>(std::chrono::milliseconds(kDeadline).count()); }

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velko-instance-XXXXXX").string();
    // canonical() resolves links in the path of the temporary folder, so the paths that the tests
    // build from it and compare hold none.
    path_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~TempFolder() {
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the test program.
    std::error_code error;
    fs::remove_all(path_, error);
  }
  // A copy would delete the same folder a second time, possibly while the other one is still in
  // use.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// These names have to match those of the guard exactly, since the tests look at the files
// directly. For uid 1000 the socket is "com.example.velko-test-1000-instance" and the lock has
// ".lock" added.
fs::path socket_path(const fs::path& folder) { return folder / fmt::format("{}-{}-instance", kName, ::getuid()); }
fs::path lock_path(const fs::path& folder) { return folder / fmt::format("{}-{}-instance.lock", kName, ::getuid()); }

struct Launch {
  std::vector<std::string> arguments;
  std::string folder;
  bool operator==(const Launch&) const = default;
};

// GoogleTest finds this by its name and the namespace of Launch, so both have to stay as they are
// for failures to print readable launches.
void PrintTo(const Launch& launch, std::ostream* out) {
  *out << "{";
  for (const auto& argument : launch.arguments) *out << testing::PrintToString(argument) << " ";
  *out << "in " << testing::PrintToString(launch.folder) << "}";
}

// What a running copy's handler got, in order of arrival.
class Launches {
 public:
  // The handler keeps a pointer to this object, so a Launches has to outlive the running copy that
  // calls it. The tests declare it before the claim, and the claim is therefore destroyed first.
  SingleInstance::Handler handler() {
    return [this](std::vector<std::string> arguments, std::string folder) {
      std::lock_guard lock(mutex_);
      got_.push_back({std::move(arguments), std::move(folder)});
      changed_.notify_all();
    };
  }
  // Everything received once at least `count` launches have arrived (or the
  // deadline passed).
  std::vector<Launch> wait_for(std::size_t count) {
    // The condition is checked before sleeping, so launches that arrived earlier count. The result
    // is a copy of the whole list: shorter than count after a timeout, longer when more came, so
    // comparing it also finds launches that should not have arrived.
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, Clock::now() + kDeadline, [&] { return got_.size() >= count; });
    return got_;
  }
  std::vector<Launch> now() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Launch> got_;
};

std::unique_ptr<SingleInstance> claim_here(const fs::path& folder, Launches& launches) {
  // The arguments of the claim itself do not reach the handler when it becomes the running copy;
  // the tests expect only those of later launches.
  auto claimed = claim_unix_single_instance(kName, {"velko"}, "/", launches.handler(), folder);
  EXPECT_TRUE(claimed.has_value()) << claimed.error();
  // Null stands for a failed claim as well as for arguments handed to another copy, so callers
  // check the pointer before using it.
  return claimed ? std::move(*claimed) : nullptr;
}

// The descriptors close with the struct, but the process is not ended or reaped by it. The pid has
// to go to wait_exit(), or the ended helper stays a zombie.
struct Helper {
  pid_t pid = -1;
  UniqueFd in;   // its stdin, when asked for
  UniqueFd out;  // its stdout, when asked for
};

Helper spawn_helper(const std::vector<std::string>& arguments, bool with_pipes = false) {
  std::vector<std::string> command{VELKO_SINGLE_INSTANCE_HELPER};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of command, so they are taken only after it is complete;
  // adding to it later could move the strings.
  for (auto& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);

  Helper helper;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  if (with_pipes) {
    // Close-on-exec keeps the original descriptors out of the helper, while the copies made by
    // dup2 stay open as its stdin and stdout. Otherwise the helper would itself hold the writing
    // end of its stdin and never see it end.
    EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  }
  EXPECT_EQ(::posix_spawn(&helper.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the child's ends closed here, the helper is the one holding them, so reading its output
  // reaches the end when it exits.
  if (with_pipes) {
    ::close(to_child[0]);
    ::close(from_child[1]);
    helper.in = UniqueFd(to_child[1]);
    helper.out = UniqueFd(from_child[0]);
  }
  return helper;
}

// The helper's exit code; -1 when it did not end before the deadline (it is
// then killed) or ended by a signal.
int wait_exit(pid_t pid) {
  // Through syscall(2): this glibc's <sys/pidfd.h> lacks C linkage for C++.
  UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // Without a pidfd the code goes straight to waitpid(), which has no deadline.
  if (ended.valid()) {
    pollfd watch{ended.get(), POLLIN, 0};
    // A pidfd becomes readable when its process ends, and poll() gives 0 only when the time is up.
    // The kill then lets the waitpid() below return. The pid cannot have been reused, as the child
    // has not been reaped yet.
    if (::poll(&watch, 1, deadline_ms()) == 0) ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A later launch in a process of its own: 0 when it handed over, 3 when it
// became the running copy.
int launch(const fs::path& folder, const Launch& what) {
  // The helper reads these by position: folder, name, mode and working folder, and everything
  // after them as the arguments to hand over.
  std::vector<std::string> command{folder.string(), kName, "claim", what.folder};
  command.insert(command.end(), what.arguments.begin(), what.arguments.end());
  return wait_exit(spawn_helper(command).pid);
}

// Reads one line from `fd` within the deadline; empty when none came.
std::string read_line(int fd) {
  std::string line;
  const auto deadline = Clock::now() + kDeadline;
  // A pipe may deliver the line in pieces, so reading goes on until a newline is there. It stays
  // in the result, which is why callers compare with "serving\n". If the pipe ends first, the part
  // read so far is returned.
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, deadline_ms()) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  return line;
}

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct starts as zeros and the last byte is left alone, so the path always ends in a zero
  // byte. A path beyond the 107 characters that fit on Linux would be cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Sends `bytes` as a bare client and returns what came back before the
// running copy closed the connection.
std::string send_raw(const fs::path& socket, std::string_view bytes) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Both directions get a time limit, so a running copy that neither reads nor closes cannot hang
  // the test.
  const timeval limit{std::chrono::seconds(kDeadline).count(), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const sockaddr_un address = address_of(socket);
  // This text equals none of the expected answers, so a failed connection cannot pass for an
  // unanswered message, which is the empty string.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return "(no connection)";
  while (!bytes.empty()) {
    // send() may take only part of the bytes. MSG_NOSIGNAL turns writing to a closed connection
    // into an error; the SIGPIPE sent otherwise would end the test program.
    const ssize_t sent = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;  // dropped midway
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(fd.get(), SHUT_WR);
  // Only the sending half was shut down: the other side sees the end of the message, and its
  // answer can still be read until it closes.
  std::string answer;
  char buffer[64];
  ssize_t got = 0;
  while ((got = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  return answer;
}

// The newline ends a message. The row "ends before its line does" leaves this function out for
// that reason.
std::string line(std::string_view json) { return std::string(json) + "\n"; }

void make_folder(const fs::path& path, fs::perms mode) {
  fs::create_directory(path);
  // Set separately because the umask cuts the mode of a new folder: with umask 022 a requested
  // 0777 would become 0755.
  fs::permissions(path, mode);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // The file type stays in the result, so one comparison covers type and permissions, as in
  // S_IFSOCK | 0600.
  return info.st_mode;
}

// ---------------------------------------------------------------------------

TEST(SingleInstance, LaterLaunchesHandTheirArgumentsToTheRunningCopy) {
  TempFolder temp;
  Launches launches;
  auto running = claim_here(temp.path(), launches);
  ASSERT_TRUE(running);
  EXPECT_EQ(mode_of(lock_path(temp.path())), S_IFREG | 0600);
  EXPECT_EQ(mode_of(socket_path(temp.path())), S_IFSOCK | 0600);

  // Each row is something a careless encoding would lose: text beyond ASCII, a newline inside an
  // argument although a message is one line, quotes and backslashes, an empty argument, and no
  // arguments with an empty folder.
  const std::vector<Launch> rows = {
      {{"velko", "tarvin://chat/abrir"}, "/home/ana"},
      {{"velko", "--minimizado", "Ñandú ✓ 日本語"}, (temp.path() / "carpeta con espacio").string()},
      {{"velko", "línea uno\nlínea dos", "\"entre comillas\" \\ \t"}, "/srv/café"},
      {{"velko", ""}, "/"},
      {{}, ""},
  };
  // launch() waits for the helper to exit before the next one starts, so the order of arrival is
  // the order of the rows.
  for (const Launch& row : rows) EXPECT_EQ(launch(temp.path(), row), 0) << testing::PrintToString(row);
  EXPECT_EQ(launches.wait_for(rows.size()), rows);
}

TEST(SingleInstance, ReleaseLetsANewCopyTakeOver) {
  TempFolder temp;
  Launches first_launches;
  auto first = claim_here(temp.path(), first_launches);
  ASSERT_TRUE(first);
  first->release();
  // A second release has to be harmless.
  first->release();
  EXPECT_FALSE(fs::exists(socket_path(temp.path())));
  // Kept: a launch waiting on it would otherwise lock a file nobody else sees.
  EXPECT_TRUE(fs::exists(lock_path(temp.path())));

  // Exit code 3 means that the helper took the role; it gave it up again on leaving, so the claim
  // below finds it free.
  EXPECT_EQ(launch(temp.path(), {{"velko"}, "/"}), 3) << "another process could not take over after release()";

  Launches second_launches;
  auto second = claim_here(temp.path(), second_launches);
  ASSERT_TRUE(second);
  const Launch again{{"velko", "otra vez"}, "/"};
  EXPECT_EQ(launch(temp.path(), again), 0);
  EXPECT_EQ(second_launches.wait_for(1), std::vector<Launch>{again});
  second.reset();  // the destructor releases too
  EXPECT_EQ(launch(temp.path(), {{"velko"}, "/"}), 3) << "another process could not take over after destruction";
  // Once released, the first copy's handler must not hear of launches made later.
  EXPECT_TRUE(first_launches.now().empty());
}

TEST(SingleInstance, ACrashedCopyLeavesNothingThatBlocks) {
  TempFolder temp;
  // The pipes serve two ends: "serving" shows that the claim is complete before the kill, and the
  // open stdin keeps the helper from ending by itself and releasing in the ordinary way.
  Helper crashing = spawn_helper({temp.path().string(), kName, "hold"}, true);
  ASSERT_EQ(read_line(crashing.out.get()), "serving\n");
  ::kill(crashing.pid, SIGKILL);
  // Once the process is gone the kernel has dropped its lock, but the socket file stays because
  // nobody removed it.
  EXPECT_EQ(wait_exit(crashing.pid), -1);
  ASSERT_TRUE(fs::exists(socket_path(temp.path()))) << "a killed copy should leave its socket behind";

  Launches launches;
  // The lock is free while the old socket file still occupies the name, where a plain bind() would
  // fail with EADDRINUSE. The claim has to get past that.
  auto running = claim_here(temp.path(), launches);
  ASSERT_TRUE(running);
  const Launch later{{"velko", "después"}, "/"};
  EXPECT_EQ(launch(temp.path(), later), 0);
  EXPECT_EQ(launches.wait_for(1), std::vector<Launch>{later});
}

// The lock is held but nothing listens, as while a running copy starts or
// ends: the launch takes over when the lock comes free, and otherwise ends
// (after its connection deadline) without becoming a second running copy.
TEST(SingleInstance, ALaunchFindingTheLockWithoutASocket) {
  struct Row {
    const char* holder;
    bool holder_ends;
    int exit_code;
  };
  // When the holder ends, the launch gets the lock and exits with 3. When it keeps the lock
  // without answering, the claim ends as null, which the helper reports as 0 although nobody
  // received the arguments.
  const Row rows[] = {{"ends", true, 3}, {"never answers", false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.holder);
    TempFolder temp;
    // The lock belongs to this open file and lasts until its last descriptor closes. Close-on-exec
    // matters: a helper that inherited the descriptor would keep the lock held after the test let
    // go.
    UniqueFd held(::open(lock_path(temp.path()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    UniqueFd opened(::inotify_init1(IN_CLOEXEC));
    // The watch needs the file to exist and is added after the test has opened it, so the event it
    // reports comes from the helper opening the lock file.
    ASSERT_GE(::inotify_add_watch(opened.get(), lock_path(temp.path()).c_str(), IN_OPEN), 0);

    Helper later = spawn_helper({temp.path().string(), kName, "claim", "/", "velko"});
    // Let go only once the launch has found the lock taken.
    pollfd watch{opened.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&watch, 1, deadline_ms()), 1);
    // Assigning an empty UniqueFd closes the descriptor, and the lock goes with it.
    if (row.holder_ends) held = UniqueFd();
    EXPECT_EQ(wait_exit(later.pid), row.exit_code);
  }
}

TEST(SingleInstance, WhatIsNotALaunchMessageIsDropped) {
  TempFolder temp;
  Launches launches;
  auto running = claim_here(temp.path(), launches);
  ASSERT_TRUE(running);
  const fs::path socket = socket_path(temp.path());

  struct Row {
    const char* what;
    std::string bytes;
    std::string answer;
  };
  // A complete line is answered "ok" even when its content is unusable; it just does not reach the
  // handler. A line that never ends, or one of 3 MiB (3 << 20 = 3145728 bytes), gets the
  // connection closed without an answer.
  const std::vector<Row> rows = {
      {"not JSON", "velko --abrir\n", "ok\n"},
      {"not an object", "[\"velko\"]\n", "ok\n"},
      {"arguments that are not strings", line(R"({"arguments":["velko",1],"workingFolder":"/"})"), "ok\n"},
      {"no folder", line(R"({"arguments":["velko"]})"), "ok\n"},
      {"two values on the line", line(R"({"arguments":[],"workingFolder":"/"} {})"), "ok\n"},
      {"ends before its line does", R"({"arguments":["velko"],"workingFolder":"/"})", ""},
      {"longer than any command line", std::string(3 << 20, 'a') + "\n", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(send_raw(socket, row.bytes), row.answer) << row.what;

  // Served one at a time, so once this one has arrived every row before it
  // has been dealt with.
  EXPECT_EQ(send_raw(socket, line(R"({"arguments":["velko","sí"],"workingFolder":"/tmp"})")), "ok\n");
  // The list holds everything the handler got, so a row above that had slipped through would stand
  // before this launch and fail the comparison.
  EXPECT_EQ(launches.wait_for(1), (std::vector<Launch>{{{"velko", "sí"}, "/tmp"}}));
}

TEST(SingleInstance, RefusesWhatItCannotName) {
  TempFolder temp;
  fs::create_directories(temp.path() / "elsewhere");
  // The link points to a file that does not exist. Opening the lock through it with O_CREAT would
  // create that file, which is what the last check looks for.
  fs::create_symlink(temp.path() / "elsewhere" / "lock", lock_path(temp.path()));
  struct Row {
    const char* what;
    std::string name;
    fs::path folder;
  };
  // The limit is the 108 bytes of sun_path, which the folder of 120 letters exceeds by itself.
  const Row rows[] = {
      {"an empty name", "", temp.path()},
      {"a name with a slash", "com.example/velko", temp.path()},
      {"a socket path past the system's limit", kName, temp.path() / std::string(120, 'x')},
      {"a lock that is a symbolic link", kName, temp.path()},
  };
  for (const Row& row : rows) {
    auto claimed = claim_unix_single_instance(row.name, {"velko"}, "/", nullptr, row.folder);
    // A refusal has to be an error. A null claim would tell the caller that another copy took its
    // arguments.
    EXPECT_FALSE(claimed.has_value()) << row.what;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "elsewhere" / "lock")) << "the lock's link was followed";
}

// Needs root: only it can act as another user here. The folder and socket
// are opened up by hand so that the peer check is all that stands in the way.
TEST(SingleInstance, OtherUsersAreNeitherServedNorServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  // Built before the fork, like the address below. The child must not allocate, because another
  // thread may have held the allocator's lock at the moment of the fork and that thread does not
  // exist in the child.
  const std::string message = line(R"({"arguments":["velko","ajeno"],"workingFolder":"/"})");

  {
    SCOPED_TRACE("a launch of another user reaching the running copy");
    TempFolder temp;
    Launches launches;
    auto running = claim_here(temp.path(), launches);
    ASSERT_TRUE(running);
    fs::permissions(temp.path(), fs::perms(0711));
    // Connecting to a Unix socket needs write permission on its file and passage through the
    // folder, which the 0711 above grants.
    fs::permissions(socket_path(temp.path()), fs::perms(0666));
    const sockaddr_un address = address_of(socket_path(temp.path()));
    // Only system calls between fork and _exit: the running copy's thread
    // exists in this process.
    const pid_t stranger = ::fork();
    if (stranger == 0) {
      // The group has to change first: once the user is no longer root, setgid() would be refused.
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(10);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const timeval limit{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
      (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      char answer[8];
      // 0 means that the running copy closed the connection. When it closes with the message still
      // unread, the error is ECONNRESET instead; both count as being turned away.
      const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
      if (got > 0) ::_exit(1);                            // it was answered
      ::_exit(got == 0 || errno == ECONNRESET ? 0 : 12);  // closed on it, or timed out
    }
    // The codes tell the causes apart: 1 for an answer, 10 for failing to change user, 11 for no
    // connection, 12 for a timeout or another error.
    EXPECT_EQ(wait_exit(stranger), 0);
    const Launch own{{"velko", "propio"}, "/"};
    EXPECT_EQ(launch(temp.path(), own), 0);
    // Shows two things at once: the copy still serves its own user after the stranger, and the
    // stranger's launch did not reach the handler.
    EXPECT_EQ(launches.wait_for(1), std::vector<Launch>{own});
  }

  {
    SCOPED_TRACE("a running copy of another user");
    TempFolder temp;
    UniqueFd held(::open(lock_path(temp.path()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // With the lock held by the test, the claim cannot become the running copy and has to try the
    // socket, which here belongs to the stranger.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    fs::permissions(temp.path(), fs::perms(0777));
    const sockaddr_un address = address_of(socket_path(temp.path()));
    int ready[2];
    // The stranger writes a byte once it listens, so the claim below cannot run before the socket
    // is there.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t stranger = ::fork();
    if (stranger == 0) {
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(10);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        ::_exit(11);
      const timeval limit{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      (void)::write(ready[1], "r", 1);
      const int connection = ::accept(fd, nullptr, nullptr);
      if (connection < 0) ::_exit(12);
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char got[8];
      ::_exit(::recv(connection, got, sizeof got, 0) == 0 ? 0 : 1);  // 0: closed without a word
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent closed its own writing end first, so a child that exits before writing gives 0
    // here instead of leaving the read waiting forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    auto claimed = claim_unix_single_instance(kName, {"velko", "secreto"}, "/", nullptr, temp.path());
    ASSERT_TRUE(claimed.has_value()) << claimed.error();
    // Null although nothing was handed over: with the lock taken, the launch ends without the role
    // and without sending its arguments.
    EXPECT_FALSE(*claimed);
    EXPECT_EQ(wait_exit(stranger), 0) << "the arguments went to another user";
  }
}

// ---------------------------------------------------------------------------

TEST(PrivateRuntimeFolder, TakesTheSessionFolderOnlyWhenNobodyElseMayEnter) {
  struct Row {
    const char* what;
    std::function<std::string(const fs::path& at)> make;  // gives the value of XDG_RUNTIME_DIR
    bool taken;
  };
  const auto folder_with = [](fs::perms mode) {
    // mode is captured by value, because the parameter is gone by the time a row calls the
    // function.
    return [mode](const fs::path& at) {
      make_folder(at / "run", mode);
      return (at / "run").string();
    };
  };
  // Only an absolute path to an existing folder of the user with no permission bits for others is
  // taken. Mode 0701, which just lets others pass through, is already too open.
  std::vector<Row> rows = {
      {"private", folder_with(fs::perms(0700)), true},
      {"unset", [](const fs::path&) { return std::string(); }, false},
      {"relative", [](const fs::path&) { return std::string("run"); }, false},
      {"missing", [](const fs::path& at) { return (at / "missing").string(); }, false},
      {"open to the group", folder_with(fs::perms(0750)), false},
      {"open to others", folder_with(fs::perms(0701)), false},
      {"a file",
       [](const fs::path& at) {
         std::fclose(std::fopen((at / "run").c_str(), "w"));
         return (at / "run").string();
       },
       false},
  };
  if (::geteuid() == 0)
    rows.push_back({"another user's",
                    [&](const fs::path& at) {
                      const std::string folder = folder_with(fs::perms(0700))(at);
                      EXPECT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
                      return folder;
                    },
                    false});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder temp;
    fs::create_directory(temp.path() / "tmp");
    const std::string given = row.make(temp.path());
    auto folder = private_runtime_folder(given, temp.path() / "cache", temp.path() / "tmp");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    // An unsuitable session folder is not an error; the temporary folder takes its place, for uid
    // 1000 as tmp/runtime-1000. The cache folder stays unused while that works.
    EXPECT_EQ(*folder, row.taken ? fs::path(given) : temp.path() / "tmp" / fmt::format("runtime-{}", ::getuid()));
  }
}

// Without a session folder the lock and the socket live in
// `<temp>/runtime-<uid>`; when anything but our own folder holds that name
// (another user may make it first in the shared temporary folder, mode 777,
// and the sticky folder keeps us from removing it) they live in a private
// folder of the user's cache folder instead of keeping the program from
// starting.
TEST(PrivateRuntimeFolder, TheFallbackIsMadePrivateOrLeftForOneOfTheUsersOwn) {
  struct Row {
    const char* what;
    std::function<void(const fs::path& fallback)> make;  // what is already there
    bool in_temp;                                        // else in the cache folder
  };
  // A folder of ours with mode 0755 is tightened and used. The linked target is ours and private,
  // so the link alone makes the name unusable.
  std::vector<Row> rows = {
      {"absent", [](const fs::path&) {}, true},
      {"ours but opened up", [](const fs::path& fallback) { make_folder(fallback, fs::perms(0755)); }, true},
      {"a link to a private folder of ours",
       [](const fs::path& fallback) {
         make_folder(fallback.parent_path() / "target", fs::perms(0700));
         fs::create_directory_symlink(fallback.parent_path() / "target", fallback);
       },
       false},
      {"a file", [](const fs::path& fallback) { std::fclose(std::fopen(fallback.c_str(), "w")); }, false},
  };
  if (::geteuid() == 0)
    rows.push_back({"another user's, open to all",
                    [](const fs::path& fallback) {
                      make_folder(fallback, fs::perms(0777));
                      EXPECT_EQ(::chown(fallback.c_str(), kOtherUser, kOtherUser), 0);
                    },
                    false});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder temp;
    const fs::path tmp = temp.path() / "tmp";
    fs::create_directory(tmp);
    const fs::path fallback = tmp / fmt::format("runtime-{}", ::getuid());
    row.make(fallback);
    // Neither "home" nor ".cache" exists yet, so when this choice is taken the missing parents
    // have to be made as well.
    const fs::path cache = temp.path() / "home" / ".cache";
    auto folder = private_runtime_folder("", cache, tmp);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    const fs::path expected = row.in_temp ? fallback : cache / "com.tarvin.app" / "runtime";
    EXPECT_EQ(*folder, expected);
    struct stat info {};
    ASSERT_EQ(::lstat(expected.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode, S_IFDIR | 0700);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // Every launch makes the same choice, so they find each other, also
    // after the squatter removed what it made.
    EXPECT_EQ(private_runtime_folder("", cache, tmp), folder);
    // In these rows the fallback is the chosen folder itself, and removing it would say nothing
    // about a squatter.
    if (row.in_temp) continue;
    fs::remove_all(fallback);
    // The name in the temporary folder is free again, yet the answer must stay in the cache
    // folder. Otherwise a launch after the removal would look in another place than the copy
    // already running.
    EXPECT_EQ(private_runtime_folder("", cache, tmp), folder);
  }
}

TEST(PrivateRuntimeFolder, TheCacheFolderIsMadePrivateOrRefused) {
  struct Row {
    const char* what;
    std::function<void(const fs::path& folder)> make;  // what is already at the cache's place
    bool usable;
  };
  const std::vector<Row> rows = {
      {"ours but opened up", [](const fs::path& folder) { make_folder(folder, fs::perms(0755)); }, true},
      {"a link",
       [](const fs::path& folder) {
         make_folder(folder.parent_path() / "target", fs::perms(0700));
         fs::create_directory_symlink(folder.parent_path() / "target", folder);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempFolder temp;
    const fs::path tmp = temp.path() / "tmp";
    fs::create_directory(tmp);
    // A file under the fallback's name rules out the temporary folder, so the outcome depends on
    // the cache folder alone.
    std::fclose(std::fopen((tmp / fmt::format("runtime-{}", ::getuid())).c_str(), "w"));
    const fs::path cache = temp.path() / ".cache";
    const fs::path wanted = cache / "com.tarvin.app" / "runtime";
    // Only the parent is made here; each row then puts its own thing at the last name.
    fs::create_directories(wanted.parent_path());
    row.make(wanted);
    auto folder = private_runtime_folder("", cache, tmp);
    ASSERT_EQ(folder.has_value(), row.usable) << (folder ? folder->string() : folder.error());
    if (folder) {
      EXPECT_EQ(*folder, wanted);
    }
  }
  TempFolder temp;
  std::fclose(std::fopen((temp.path() / fmt::format("runtime-{}", ::getuid())).c_str(), "w"));
  // Without a cache folder nothing is left to try once the fallback's name is taken, and the error
  // says what is wrong with that name.
  auto none = private_runtime_folder("", std::nullopt, temp.path());
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().find("is not a folder"), std::string::npos) << none.error();
}

}  // namespace
}  // namespace velko
