#include "platform/linux/document_helper_linux.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/stop_request.hpp"
#include "platform/linux/helper_frames_linux.hpp"
#include "platform/linux/isolated_work_linux.hpp"
#include "platform/linux/spawn_setup.hpp"

extern char** environ;

namespace velko {
namespace {

namespace frames = helper_frames;
using Steady = std::chrono::steady_clock;

// How often a job's wait looks at the stop request, and an idle helper's
// watch (the program's exit ends the helper anyway).
constexpr std::chrono::milliseconds kStopTick{100};
constexpr std::chrono::milliseconds kIdleTick{1000};
// How long a running helper may take to take a request up.
constexpr std::chrono::milliseconds kTakeUpTime{500};
constexpr std::size_t kSendRoom = std::size_t{4} << 20;
// The versions a helper was sent are remembered up to this many.
constexpr std::size_t kMostSentVersions = 1024;
// What is kept of the helper's standard error: enough for the PDF
// library's last words.
constexpr std::size_t kKeptErrorBytes = 4096;

std::uint64_t cpu_seconds(const IsolationLimits& limits) {
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(limits.deadline).count() + 1);
}

}  // namespace

DocumentHelper::DocumentHelper(std::filesystem::path helper, std::size_t held_bytes, std::chrono::milliseconds idle)
    : helper_(std::move(helper)),
      held_bytes_(held_bytes),
      idle_(idle),
      idle_watch_([this](std::stop_token stop) { end_when_idle(stop); }) {}

DocumentHelper::~DocumentHelper() {
  idle_watch_.request_stop();
  idle_watch_.join();
  end();
}

pid_t DocumentHelper::process() const {
  const std::lock_guard lock(mutex_);
  return pid_;
}

std::optional<std::expected<std::string, IsolationFailure>> DocumentHelper::run(const HelperJob& job,
                                                                                const IsolationLimits& limits) {
  {
    const std::lock_guard lock(mutex_);
    if (busy_) return std::nullopt;
    busy_ = true;
  }
  auto result = serve(job, limits, false);
  {
    const std::lock_guard lock(mutex_);
    busy_ = false;
    last_used_ = Steady::now();
  }
  changed_.notify_all();
  return result;
}

std::optional<std::expected<std::string, IsolationFailure>> DocumentHelper::serve(const HelperJob& job,
                                                                                  const IsolationLimits& limits,
                                                                                  bool again) {
  if (stop_requested()) return std::unexpected(IsolationFailure::failed);
  // A helper that ended since its last job (killed from outside), or one
  // with another memory limit, is replaced.
  if (pid_ != 0) {
    int status = 0;
    if (memory_bytes_ != limits.memory_bytes || ::waitpid(pid_, &status, WNOHANG) != 0) end();
  }
  const bool fresh = pid_ == 0;
  if (fresh && !start(limits)) return std::nullopt;

  // A helper that is reading ahead takes the request up once it has read
  // the page it is on. One that takes longer (a page that slow, or it
  // ended meanwhile) is replaced, so that the job's deadline is all the
  // job's own.
  const auto taken_by = Steady::now() + (fresh ? limits.deadline : kTakeUpTime);
  // A version this helper was not sent yet goes with the request, without
  // waiting to be asked for.
  std::string sent_key = job.document + '\n' + job.version;
  const bool bytes_follow = !sent_.contains(sent_key);
  const frames::Request request{cpu_seconds(limits), limits.output_bytes, bytes_follow,
                                job.document,        job.version,         job.arguments};
  Outcome outcome = send(frames::kRequest, frames::encode(request), taken_by);
  // Bytes that fit in the socket's room go at once; larger ones once the
  // helper is reading them.
  bool bytes_sent = false;
  if (bytes_follow && outcome == Outcome::answered && job.input.size() <= kSendRoom / 2) {
    outcome = send(frames::kBytes, job.input, taken_by);
    bytes_sent = true;
  }
  if (outcome == Outcome::answered) {
    const Reply taken = receive(taken_by, 0);
    outcome = taken.outcome == Outcome::answered && taken.tag != frames::kTakenUp ? Outcome::ended : taken.outcome;
  }
  if (outcome != Outcome::answered) {
    end();
    if (outcome == Outcome::stopped) return std::unexpected(IsolationFailure::failed);
    if (!fresh && !again) return serve(job, limits, true);
    return std::nullopt;
  }

  const auto deadline = Steady::now() + limits.deadline;
  if (bytes_follow) {
    if (!bytes_sent) outcome = send(frames::kBytes, job.input, deadline);
    if (sent_.size() >= kMostSentVersions) sent_.clear();
    sent_.insert(std::move(sent_key));
  }
  Reply reply;
  if (outcome == Outcome::answered) reply = receive(deadline, limits.output_bytes);
  if (reply.outcome == Outcome::answered && reply.tag == frames::kSendBytes) {
    outcome = send(frames::kBytes, job.input, deadline);
    if (outcome == Outcome::answered) reply = receive(deadline, limits.output_bytes);
  }
  if (outcome == Outcome::answered) outcome = reply.outcome;
  if (outcome == Outcome::answered) {
    if (reply.tag == frames::kAnswer) return std::move(reply.payload);
    if (reply.tag == frames::kTooMuchOutput) return std::unexpected(IsolationFailure::too_much_output);
    // Out of memory beside what it holds, or an answer it should not give.
    outcome = Outcome::ended;
  }
  const int status = end();
  switch (outcome) {
    case Outcome::timed_out:
      return std::unexpected(IsolationFailure::timed_out);
    case Outcome::too_much_output:
      return std::unexpected(IsolationFailure::too_much_output);
    case Outcome::stopped:
      return std::unexpected(IsolationFailure::failed);
    case Outcome::answered:
    case Outcome::ended:
      break;
  }
  // Past its processor time; any other end (out of memory beside what it
  // held, killed from outside, a crash) is for a helper of the job's own
  // to tell.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return std::unexpected(IsolationFailure::timed_out);
  return std::nullopt;
}

bool DocumentHelper::start(const IsolationLimits& limits) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  int error_ends[2];
  if (::pipe2(error_ends, O_CLOEXEC) != 0) return false;
  UniqueFd errors(error_ends[0]);
  UniqueFd error_write(error_ends[1]);

  std::vector<std::string> owned = {helper_.native(),
                                    std::to_string(limits.memory_bytes),
                                    std::to_string(cpu_seconds(limits)),
                                    std::to_string(limits.output_bytes),
                                    std::string(kServeArgument),
                                    std::to_string(held_bytes_)};
  std::vector<char*> argv;
  for (auto& text : owned) argv.push_back(text.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int result = 0;
  {
    SpawnSetup setup;
    ::posix_spawn_file_actions_adddup2(setup.actions(), theirs.get(), 0);
    ::posix_spawn_file_actions_adddup2(setup.actions(), theirs.get(), 1);
    ::posix_spawn_file_actions_adddup2(setup.actions(), error_write.get(), 2);
    setup.keep_standard_descriptors_only();
    // A process group of its own, like every program the program starts, so
    // that it is killed whole.
    setup.own_process_group();
    result = ::posix_spawn(&pid, helper_.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
  }
  if (result != 0) return false;
  ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(errors.get(), F_SETFL, O_NONBLOCK);
  // Room for a usual document's bytes at once, without a wait per piece.
  const int room = static_cast<int>(kSendRoom);
  ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  const std::lock_guard lock(mutex_);
  pid_ = pid;
  memory_bytes_ = limits.memory_bytes;
  socket_ = std::move(ours);
  errors_ = std::move(errors);
  error_text_.clear();
  sent_.clear();
  return true;
}

int DocumentHelper::end() {
  const std::lock_guard lock(mutex_);
  if (pid_ == 0) return 0;
  socket_ = UniqueFd();
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // What it said last, for the caller to read.
  while (errors_.valid()) {
    char buffer[4096];
    const ssize_t got = ::read(errors_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (error_text_.size() < kKeptErrorBytes) error_text_.append(buffer, static_cast<std::size_t>(got));
  }
  errors_ = UniqueFd();
  pid_ = 0;
  return status;
}

DocumentHelper::Outcome DocumentHelper::wait_for(short events, Steady::time_point deadline) {
  while (true) {
    if (stop_requested()) return Outcome::stopped;
    const auto now = Steady::now();
    if (now >= deadline) return Outcome::timed_out;
    pollfd fds[2] = {{socket_.get(), events, 0}, {errors_.get(), POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int timeout = static_cast<int>(std::min(left, kStopTick).count());
    const int ready = ::poll(fds, errors_.valid() ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return Outcome::ended;
    if (ready <= 0) continue;
    if (errors_.valid() && fds[1].revents != 0) {
      char buffer[4096];
      const ssize_t got = ::read(errors_.get(), buffer, sizeof buffer);
      if (got > 0 && error_text_.size() < kKeptErrorBytes) error_text_.append(buffer, static_cast<std::size_t>(got));
      if (got == 0) errors_ = UniqueFd();
    }
    if (fds[0].revents != 0) return Outcome::answered;
  }
}

DocumentHelper::Outcome DocumentHelper::send(char tag, std::string_view payload, Steady::time_point deadline) {
  const std::string head = frames::header(tag, payload.size());
  // The header, then the payload, as the socket takes them.
  for (std::string_view rest : {std::string_view(head), payload}) {
    while (!rest.empty()) {
      const ssize_t sent = ::send(socket_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        rest.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno != EAGAIN) return Outcome::ended;
      const Outcome ready = wait_for(POLLOUT, deadline);
      if (ready != Outcome::answered) return ready;
    }
  }
  return Outcome::answered;
}

DocumentHelper::Reply DocumentHelper::receive(Steady::time_point deadline, std::size_t most) {
  Reply reply;
  std::string header;
  std::string* into = &header;
  std::size_t wanted = frames::kHeaderSize;
  while (into->size() < wanted) {
    char buffer[65536];
    const ssize_t got = ::recv(socket_.get(), buffer, std::min(sizeof buffer, wanted - into->size()), MSG_DONTWAIT);
    if (got > 0) {
      into->append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      reply.outcome = Outcome::ended;
      return reply;
    } else if (errno == EAGAIN) {
      const Outcome ready = wait_for(POLLIN, deadline);
      if (ready != Outcome::answered) {
        reply.outcome = ready;
        return reply;
      }
    }
    if (into == &header && header.size() == frames::kHeaderSize) {
      reply.tag = header[0];
      const std::uint64_t length = frames::payload_length(header);
      if (length > most) {
        reply.outcome = Outcome::too_much_output;
        return reply;
      }
      reply.payload.reserve(length);
      into = &reply.payload;
      wanted = length;
    }
  }
  reply.outcome = Outcome::answered;
  return reply;
}

void DocumentHelper::end_when_idle(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (pid_ == 0) {
      changed_.wait(lock, stop, [&] { return pid_ != 0; });
      continue;
    }
    const auto now = Steady::now();
    if (!busy_ && (now - last_used_ >= idle_ || stop_requested())) {
      // Held as a job would be, so that none starts while it ends.
      busy_ = true;
      lock.unlock();
      end();
      lock.lock();
      busy_ = false;
      continue;
    }
    const auto left = busy_ ? kIdleTick : std::chrono::ceil<std::chrono::milliseconds>(idle_ - (now - last_used_));
    changed_.wait_for(lock, stop, std::min(left, kIdleTick), [] { return false; });
  }
}

}  // namespace velko
