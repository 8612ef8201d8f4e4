#pragma once
// A loopback stand-in for the tools host: a small HTTP/1.1 server on
// 127.0.0.1 with an answer per path (any status, verbatim headers, ranges
// honoured or not, a cut after N bytes, a stall), files of a folder under
// "/herramientas/", and a log of the requests. One thread per connection,
// one request per connection.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velko::testing {

class ToolsHost {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    // A request with "range: bytes=N-" gets 206 and the bytes from N on
    // (416 when N is past the end); otherwise the whole body with 200.
    bool honour_range = true;
    // Header lines sent as they are, in place of the Content-Length (and
    // Content-Range) the server would write.
    std::optional<std::vector<std::string>> headers;
    // Stops after this many bytes of the body: the connection is closed,
    // or, with `stall`, kept open with nothing more sent.
    std::optional<std::size_t> cut_after;
    bool stall = false;
  };
  struct Request {
    std::string method;
    std::string path;
    std::string range;  // the "range" header's value, "" without one
  };

  // Port 0 takes a free one.
  explicit ToolsHost(std::uint16_t port = 0);
  ~ToolsHost();
  ToolsHost(const ToolsHost&) = delete;
  ToolsHost& operator=(const ToolsHost&) = delete;

  bool listening() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void answer(const std::string& path, Answer answer);
  // Answers in turn, one per request; the last one stays.
  void answer_in_turn(const std::string& path, std::vector<Answer> answers);
  // Paths "/herramientas/<name>" without an answer of their own serve the
  // folder's file of that name.
  void serve_folder(std::filesystem::path folder);
  std::vector<Request> requests() const;
  void clear_requests();

 private:
  void accept_loop();
  void serve(int connection);
  std::optional<Answer> find(const std::string& path);

  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Answer>> answers_;
  std::optional<std::filesystem::path> folder_;
  std::vector<Request> requests_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace velko::testing
