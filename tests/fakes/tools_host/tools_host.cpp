#include "fakes/tools_host/tools_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace velko::testing {
namespace {

// A send may take only part of the data, so it repeats from where the last one stopped.
// MSG_NOSIGNAL turns a client that has gone into a false return instead of a SIGPIPE that would
// end the process.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char can hold, hence the unsigned
  // cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    default:
      return "Answer";
  }
}

}  // namespace

ToolsHost::ToolsHost(std::uint16_t port) {
  if (::pipe(stop_pipe_) != 0) return;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return;
  }
  // With port 0 the system picks a free port, known only by asking the bound socket.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Set before the thread starts, since accept_loop polls it.
  listener_ = fd;
  acceptor_ = std::thread([this] { accept_loop(); });
}

ToolsHost::~ToolsHost() {
  stopping_ = true;
  if (stop_pipe_[1] >= 0) (void)::write(stop_pipe_[1], "x", 1);
  // The acceptor ends first: after that no connection or worker is added, so workers_ can be
  // walked without the lock.
  if (acceptor_.joinable()) acceptor_.join();
  {
    // The shutdown wakes workers blocked on a client. The lock is released before they are joined,
    // because each takes it to finish.
    std::lock_guard lock(mutex_);
    for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  if (listener_ >= 0) ::close(listener_);
  for (const int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
}

void ToolsHost::answer(const std::string& path, Answer answer) { answer_in_turn(path, {std::move(answer)}); }

void ToolsHost::answer_in_turn(const std::string& path, std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answers);
}

void ToolsHost::serve_folder(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

std::vector<ToolsHost::Request> ToolsHost::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ToolsHost::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::optional<ToolsHost::Answer> ToolsHost::find(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto it = answers_.find(path); it != answers_.end() && !it->second.empty()) {
    Answer answer = it->second.front();
    // The last answer stays for good: with A and B listed, the first request gets A and each later
    // one B.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return answer;
  }
  constexpr std::string_view prefix = "/herramientas/";
  if (folder_ && path.starts_with(prefix) && path.find("..") == std::string::npos) {
    std::ifstream file(*folder_ / path.substr(prefix.size()), std::ios::binary);
    if (file) {
      std::ostringstream bytes;
      bytes << file.rdbuf();
      return Answer{.body = bytes.str()};
    }
  }
  return std::nullopt;
}

void ToolsHost::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The byte in the pipe is never read, so the pipe stays readable, and stopping goes before a
    // waiting connection.
    if (fds[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
    // Listed before its worker starts, as the worker takes it off the list when done.
    connections_.push_back(connection);
    workers_.emplace_back([this, connection] { serve(connection); });
  }
}

void ToolsHost::serve(int connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
    // A client that closes early still has what it sent recorded and answered.
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  Request request;
  std::istringstream lines(head);
  std::string line;
  if (std::getline(lines, line)) {
    std::istringstream first(line);
    first >> request.method >> request.path;
  }
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (lower(line.substr(0, colon)) == "range") {
      request.range = line.substr(colon + 1);
      request.range.erase(0, request.range.find_first_not_of(' '));
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before anything is sent, so a client that has its answer finds its request in
    // requests().
    requests_.push_back(request);
  }

  Answer answer = find(request.path).value_or(Answer{.status = 404, .body = "no such path"});
  int status = answer.status;
  // A view into answer, which must outlive the sending below.
  std::string_view body = answer.body;
  std::vector<std::string> headers;
  std::size_t from = 0;
  if (status == 200 && answer.honour_range && request.range.starts_with("bytes=")) {
    std::from_chars(request.range.data() + 6, request.range.data() + request.range.size(), from);
    if (from >= answer.body.size()) {
      status = 416;
      headers.push_back("Content-Range: bytes */" + std::to_string(answer.body.size()));
      body = {};
    } else {
      status = 206;
      headers.push_back("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(answer.body.size() - 1) +
                        "/" + std::to_string(answer.body.size()));
      body = body.substr(from);
    }
  }
  if (answer.headers) {
    // Scripted headers replace the computed ones, Content-Length and Content-Range included.
    headers = *answer.headers;
  } else {
    headers.push_back("Content-Length: " + std::to_string(body.size()));
  }
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& header : headers) out += header + "\r\n";
  out += "Connection: close\r\n\r\n";
  bool open = send_all(connection, out.data(), out.size());
  // Content-Length above counts the whole body, so a cut_after of 4 on 10 bytes announces 10 and
  // sends 4.
  const std::size_t sent = std::min(body.size(), answer.cut_after.value_or(body.size()));
  if (open) open = send_all(connection, body.data(), sent);
  if (open && answer.stall) {
    // Nothing more until the client gives up or the host stops.
    pollfd fd{connection, POLLIN, 0};
    // The poll wakes every 100 ms to look at stopping_. Bytes the client still sends are read and
    // dropped.
    while (!stopping_ && ::poll(&fd, 1, 100) >= 0) {
      if (fd.revents != 0 && ::recv(connection, buffer, sizeof buffer, 0) <= 0) break;
    }
  }
  ::shutdown(connection, SHUT_RDWR);
  // Unlisting and closing share one lock, so the destructor cannot shut down a descriptor number
  // already closed and reused.
  std::lock_guard lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), connection), connections_.end());
  ::close(connection);
}

}  // namespace velko::testing
