#include "platform/linux/single_instance_unix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "platform/app_paths.hpp"
#include "platform/launch_message.hpp"
#include "platform/linux/folders_xdg.hpp"

namespace velko {

namespace {

using Clock = std::chrono::steady_clock;

// How long each step of a hand-over may take: connecting, sending, and the
// running copy's answer; and how long the running copy waits for a message.
constexpr auto kStepTimeout = std::chrono::seconds(5);
// Far above any real command line; past it the peer is not a launch of ours.
constexpr std::size_t kMessageLimit = std::size_t{1} << 20;
// Between connection attempts while the running copy holds the lock without
// a socket to answer on (it is starting or ending).
constexpr auto kRetryInterval = std::chrono::milliseconds(10);
// Before accepting again when the process is out of descriptors or memory:
// the connection stays queued, and trying at once would spin.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Milliseconds left until `deadline` for poll(2), rounded up so that a wait
// never ends just short of it and spins on zero.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

enum class Wait { ready, timed_out, woken, failed };

// Waits for `events` on `fd` until `deadline`, or until `wake_fd` (when
// given) becomes readable, which wins over `fd`. Errors and hang-ups count as
// ready: the read or write that follows reports them.
Wait wait_for(int fd, short events, Clock::time_point deadline, int wake_fd = -1) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    const nfds_t count = wake_fd >= 0 ? 2 : 1;
    const int got = ::poll(fds, count, remaining_ms(deadline));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Wait::failed;
    }
    if (count == 2 && fds[1].revents != 0) return Wait::woken;
    return got == 0 ? Wait::timed_out : Wait::ready;
  }
}

// Whether the process at the other end of a connected Unix socket runs as
// us. The kernel records the credentials when the connection is made, so a
// peer cannot claim another user's.
bool peer_is_us(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer && peer.uid == ::geteuid();
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path)
    return std::unexpected(fmt::format("the socket path {} is longer than the system allows ({} bytes)", text,
                                       sizeof address.sun_path - 1));
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) { return reinterpret_cast<const sockaddr*>(&address); }

// Sends every byte before `deadline`. MSG_NOSIGNAL: a peer that went away
// must not end this process with SIGPIPE.
bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    if (wait_for(fd, POLLOUT, deadline) != Wait::ready) return false;
  }
  return true;
}

std::expected<UniqueFd, std::string> open_lock(const std::filesystem::path& path) {
  // No O_TRUNC and never unlinked: every launch must lock this same file. If a
  // copy removed it while another waited on it, the next launch would create
  // and lock a new file and two copies would both hold "the" lock.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid())
    return std::unexpected(fmt::format("cannot open the lock {}: {}", path.string(), os_error_text(errno)));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(fmt::format("cannot examine the lock {}: {}", path.string(), os_error_text(errno)));
  // Only possible when the folder was once open to others; whoever owns the
  // file could hold the lock to keep every copy of ours from starting.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return std::unexpected(fmt::format("the lock {} is not a file of this user", path.string()));
  return fd;
}

// True when this process now holds the lock, false when another one does.
std::expected<bool, std::string> try_lock(int fd, const std::filesystem::path& path) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(fmt::format("cannot lock {}: {}", path.string(), os_error_text(errno)));
  }
}

// A connection to the socket, or the errno of the attempt.
std::expected<UniqueFd, int> connect_to(const sockaddr_un& address, Clock::time_point deadline) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(errno);
  for (;;) {
    // A blocking connect to a Unix socket whose backlog is full waits for
    // room for as long as the send timeout allows (zero would mean forever).
    const auto left = std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(1));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(seconds.count());
    limit.tv_usec =
        static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(left - seconds).count());
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return std::unexpected(errno);
    if (::connect(fd.get(), as_sockaddr(address), sizeof address) == 0) return fd;
    // An interrupted connect leaves a Unix socket unconnected, so it can simply be tried again.
    if (errno == EINTR && Clock::now() < deadline) continue;
    return std::unexpected(errno);
  }
}

// Hands the message to the running copy behind `connection`.
void hand_over(const UniqueFd& connection, const std::string& message) {
  // The arguments may carry links with tokens in them: only a running copy of
  // this user gets them.
  if (!peer_is_us(connection.get())) return;
  if (!send_all(connection.get(), message, Clock::now() + kStepTimeout)) return;
  // The answer comes once the running copy has the whole message; waiting for
  // it means that when this launch ends, its arguments have arrived. What the
  // answer says does not matter.
  if (wait_for(connection.get(), POLLIN, Clock::now() + kStepTimeout) == Wait::ready) {
    char answer[16];
    while (::recv(connection.get(), answer, sizeof answer, MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
  }
}

class UnixSingleInstance final : public SingleInstance {
 public:
  UnixSingleInstance(UniqueFd lock, UniqueFd listener, UniqueFd wake, std::filesystem::path socket_path,
                     Handler handler)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(std::move(wake)),
        socket_path_(std::move(socket_path)),
        handler_(std::move(handler)),
        thread_([this] { serve(); }) {}

  ~UnixSingleInstance() override { release(); }

  UnixSingleInstance(const UnixSingleInstance&) = delete;
  UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

  void release() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    if (listener_.valid()) {
      listener_ = UniqueFd();
      // Removed while the lock is still held: once it is dropped a new copy
      // may bind its own socket at this path, and that one must stay.
      ::unlink(socket_path_.c_str());
    }
    // Closing the only descriptor of the lock file drops the lock.
    lock_ = UniqueFd();
    wake_ = UniqueFd();
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection.valid()) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          if (wait_for(wake_.get(), POLLIN, Clock::now() + kAcceptBackoff) == Wait::ready) return;
        }
        continue;  // the peer gave up already (EAGAIN, ECONNABORTED), or a signal came
      }
      if (!take(connection)) return;
    }
  }

  // Reads one launch's message and hands it to the handler. False when
  // release() woke the service meanwhile.
  bool take(UniqueFd& connection) {
    // Another user reaches the socket only through a folder or socket that
    // was opened up by hand; they get nothing read and nothing answered.
    if (!peer_is_us(connection.get())) return true;
    // One connection at a time: a peer that sends nothing holds later
    // launches back for at most this long.
    const auto deadline = Clock::now() + kStepTimeout;
    std::string line;
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
      const Wait wait = wait_for(connection.get(), POLLIN, deadline, wake_.get());
      if (wait == Wait::woken) return false;
      if (wait != Wait::ready) return true;
      char buffer[65536];
      const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return true;
      }
      if (got == 0) return true;  // it ended before its line did
      const std::size_t searched = line.size();
      line.append(buffer, static_cast<std::size_t>(got));
      end = line.find('\n', searched);
      if (std::min(end, line.size()) > kMessageLimit) return true;
    }
    line.resize(end);
    // Three bytes always fit an idle socket's buffer; if the peer is gone the
    // answer does not matter.
    (void)::send(connection.get(), "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Closed before the handler runs, so that the later launch can end now.
    connection = UniqueFd();
    deliver(line);
    return true;
  }

  void deliver(std::string_view line) {
    auto launch = read_launch_message(line);
    if (launch && handler_) handler_(std::move(launch->arguments), std::move(launch->working_folder));
  }

  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd wake_;  // an eventfd: written once to stop the service
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread thread_;  // last: it starts once everything it uses is ready
};

std::expected<std::unique_ptr<SingleInstance>, std::string> serve_as_running_copy(UniqueFd lock,
                                                                                  const sockaddr_un& address,
                                                                                  const std::filesystem::path& path,
                                                                                  SingleInstance::Handler handler) {
  // A socket file here is stale: only the lock holder binds one, and the
  // holder before us is gone (a crash leaves its socket behind).
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(fmt::format("cannot remove the old socket {}: {}", path.string(), os_error_text(errno)));
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return std::unexpected(fmt::format("cannot make a socket: {}", os_error_text(errno)));
  if (::bind(listener.get(), as_sockaddr(address), sizeof address) != 0)
    return std::unexpected(fmt::format("cannot bind the socket {}: {}", path.string(), os_error_text(errno)));
  // The folder is private already; this keeps the socket so if it is not.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("cannot listen on the socket {}: {}", path.string(), os_error_text(error)));
  }
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) {
    const int error = errno;
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("cannot make an event descriptor: {}", os_error_text(error)));
  }
  return std::make_unique<UnixSingleInstance>(std::move(lock), std::move(listener), std::move(wake), path,
                                              std::move(handler));
}

}  // namespace

std::expected<std::unique_ptr<SingleInstance>, std::string> claim_unix_single_instance(
    std::string_view name, const std::vector<std::string>& arguments, const std::string& working_folder,
    SingleInstance::Handler handler, const std::filesystem::path& runtime_folder) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("\"{}\" cannot name the running-copy lock", name));
  const std::string base = fmt::format("{}-{}-instance", name, ::getuid());
  const std::filesystem::path socket_path = runtime_folder / base;
  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  const std::filesystem::path lock_path = runtime_folder / (base + ".lock");
  auto lock = open_lock(lock_path);
  if (!lock) return std::unexpected(lock.error());

  const std::string message = launch_message_line(arguments, working_folder);
  const auto deadline = Clock::now() + kStepTimeout;
  for (;;) {
    const auto held = try_lock(lock->get(), lock_path);
    if (!held) return std::unexpected(held.error());
    if (*held) return serve_as_running_copy(std::move(*lock), *address, socket_path, std::move(handler));
    auto connection = connect_to(*address, deadline);
    if (connection) {
      hand_over(*connection, message);
      return std::unique_ptr<SingleInstance>();
    }
    // No socket, or a stale one: the running copy is between taking the lock
    // and binding, or between unbinding and dropping the lock as it ends.
    // Soon it answers or its lock comes free and this launch takes over,
    // rather than being lost.
    const int error = connection.error();
    if ((error != ENOENT && error != ECONNREFUSED) || Clock::now() >= deadline)
      return std::unique_ptr<SingleInstance>();  // nothing answers; a second running copy would be worse
    std::this_thread::sleep_for(kRetryInterval);
  }
}

namespace {

// `folder` as a folder of ours that nobody else may enter: made 0700 when
// absent, closed again when we had opened it up. Opened without following a
// link and checked through the descriptor, so what is checked is what is
// there. An error when it is a link, not a folder, or somebody else's.
std::expected<std::filesystem::path, std::string> owned_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("cannot make the private folder {}: {}", folder.string(), os_error_text(errno)));
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int error = errno;
    if (error == ELOOP)
      return std::unexpected(fmt::format("{} is a symbolic link, not a private folder", folder.string()));
    if (error == ENOTDIR) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    return std::unexpected(fmt::format("cannot open the private folder {}: {}", folder.string(), os_error_text(error)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(
        fmt::format("cannot examine the private folder {}: {}", folder.string(), os_error_text(errno)));
  if (info.st_uid != ::geteuid())
    return std::unexpected(fmt::format("{} belongs to another user (uid {})", folder.string(), info.st_uid));
  // Ours but opened up (only this user could have done that): closed again,
  // since the lock and the socket inside must be ours alone.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(fmt::format("cannot make {} private: {}", folder.string(), os_error_text(errno)));
  return folder;
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_runtime_folder(
    std::string_view xdg_runtime_dir, const std::optional<std::filesystem::path>& cache_home,
    const std::filesystem::path& temp_folder) {
  if (!xdg_runtime_dir.empty()) {
    const std::filesystem::path given(xdg_runtime_dir);
    struct stat info {};
    // The session's own folder is trusted as the session set it (it may be a
    // link), but only when nobody else may enter it.
    if (given.is_absolute() && ::stat(given.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
      return given;
  }
  // The fallback lives in the shared temporary folder, where the system
  // clears it at boot; in a sticky temporary folder nobody but us can rename
  // or remove our entry once it is made. Any user may have made the name
  // first, though: then the lock and the socket move to a folder under the
  // user's cache folder, which only the user can spoil, and stay there once
  // it exists, so a squatter who removes its folder later cannot split the
  // launches between two places. Both are fixed names rather than a fresh
  // mkdtemp folder per launch, so every launch finds the running copy; and
  // the squatter's folder is never used, since others could take or watch
  // our socket there.
  const std::optional<std::filesystem::path> program_cache =
      cache_home ? std::optional(*cache_home / kAppIdentifier) : std::nullopt;
  struct stat moved {};
  if (program_cache && ::lstat((*program_cache / "runtime").c_str(), &moved) == 0 && S_ISDIR(moved.st_mode)) {
    if (auto in_cache = owned_private_folder(*program_cache / "runtime")) return in_cache;
  }
  auto in_temp = owned_private_folder(temp_folder / fmt::format("runtime-{}", ::getuid()));
  if (in_temp || !program_cache) return in_temp;
  std::error_code error;
  std::filesystem::create_directories(*program_cache, error);
  if (error)
    return std::unexpected(
        fmt::format("{}; cannot make {} either: {}", in_temp.error(), program_cache->string(), os_error_text(error)));
  auto in_cache = owned_private_folder(*program_cache / "runtime");
  if (!in_cache) return std::unexpected(fmt::format("{}; {}", in_temp.error(), in_cache.error()));
  return in_cache;
}

std::expected<std::filesystem::path, std::string> private_runtime_folder() {
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";  // TMPDIR names something that is not a folder
  return private_runtime_folder(given != nullptr ? given : "", xdg_cache_home(), temp);
}

}  // namespace velko
