#include "documents/google_login.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "common/file_io.hpp"
#include "common/stop_request.hpp"
#include "common/text.hpp"
#include "documents/sign_in_fixture.hpp"
#include "platform/linux/loopback_linux.hpp"
#include "platform/sim/clock_sim.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;
using testing::decoded_param;
using testing::query_pairs;
using testing::redirect_port;
using testing::ScriptedLauncher;
using testing::SimulatedBrowser;
using testing::with_state;

// The browsers played here take only the state and the redirect port from the address built on
// this base; their connections go to the listener.
constexpr std::string_view kBase = "http://127.0.0.1:9";
// The answer to a connection whose request line has no usable query. Tests compare it byte for
// byte, so a changed or added header shows up in many of them.
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// Content-Length counts bytes, not letters, which is what size() gives for UTF-8 text.
std::string page_answer(std::string_view page) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}
const std::string kSuccess = page_answer(sign_in_success_page());
const std::string kFailure = page_answer(sign_in_failure_page());

// The URL alphabet of base64 without padding, so an "=" fails. An empty text passes, which is why
// callers check the length as well.
bool base64url_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// One TCP client on 127.0.0.1: sends the bytes, ends its side, reads the
// answer to the end.
std::string exchange(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Ten seconds is longer than the five that the listener gives a connection, so a slow answer
  // still arrives. If the limit does run out, recv fails and the answer is whatever was read by
  // then.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // send may take only part of the bytes, so the loop goes on from where it stopped. This
    // matters for the request lines of 8 KB.
    for (std::size_t sent = 0; sent < bytes.size();) {
      // Without MSG_NOSIGNAL, sending to a connection the listener has already closed would raise
      // SIGPIPE and end the test program.
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Only the sending side has been shut down: the listener sees the end of the data, which is
    // what completes a line without a line feed, and the answer can still be read here.
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  } else {
    // Any failed connect gives this word, while a connection closed without a byte gives an empty
    // string. port_refuses and the forwarding tests rely on that difference.
    answer = "refused";
  }
  ::close(fd);
  return answer;
}

bool port_refuses(std::uint16_t port) { return exchange(port, "GET / HTTP/1.1\r\n") == "refused"; }

// A sign-in on the system's loopback: the browser sends `requests` one
// connection after the other on a thread of its own.
struct RealRun {
  std::expected<GoogleSignIn, std::string> result;
  std::string address;
  // One entry for each request, in the order sent.
  std::vector<std::string> answers;
};

// The browser needs a thread of its own because google_sign_in calls the launcher itself: exchange
// waits for an answer that the same google_sign_in gives only after the launcher has returned.
RealRun sign_in_for_real(std::vector<std::string> requests, std::optional<std::string> scopes = std::nullopt) {
  auto network = make_loopback_network();
  SystemClock clock;
  std::thread browser;
  std::vector<std::string> answers;
  ScriptedLauncher launcher([&](const std::string& address) {
    // The address is copied into the thread, since the launcher's reference need not outlive the
    // callback. The rest is captured by reference and lives until the join below.
    browser = std::thread([&, address] {
      const std::string state = decoded_param(address, "state");
      for (const auto& request : requests)
        answers.push_back(exchange(redirect_port(address), with_state(request, state)));
    });
  });
  auto result = google_sign_in({*network, launcher, clock, kBase}, "cliente", scopes);
  // The join must come before the answers are read, as the thread is still filling them, and
  // before the thread object is destroyed, which would end the program while it is joinable. If
  // the launcher was not called there is nothing to join.
  if (browser.joinable()) browser.join();
  const auto addresses = launcher.addresses();
  return {std::move(result), addresses.empty() ? "" : addresses.front(), std::move(answers)};
}

TEST(GoogleSignIn, TheRedirectGivesTheDecodedCodeTheVerifierAndTheRedirectAddress) {
  const auto run = sign_in_for_real({"GET /?code=4%2F0A+b&state={state}&scope=email HTTP/1.1\r\nHost: x\r\n\r\n"});
  ASSERT_TRUE(run.result) << run.result.error();
  const std::uint16_t port = redirect_port(run.address);
  // "%2F" is decoded to "/" and "+" to a blank, so 4%2F0A+b arrives as "4/0A b".
  EXPECT_EQ(run.result->code, "4/0A b");
  EXPECT_EQ(run.result->redirect_uri, fmt::format("http://127.0.0.1:{}", port));
  // 64 characters are 48 random bytes, as base64 turns 3 bytes into 4 characters.
  EXPECT_EQ(run.result->verifier.size(), 64u);
  EXPECT_TRUE(base64url_text(run.result->verifier));
  EXPECT_EQ(run.answers, std::vector<std::string>{kSuccess});
  // The page sizes are pinned, so a change to either page's text has to be made here too.
  EXPECT_EQ(sign_in_success_page().size(), 429u);
  EXPECT_EQ(sign_in_failure_page().size(), 184u);

  EXPECT_TRUE(run.address.starts_with("http://127.0.0.1:9/o/oauth2/v2/auth?")) << run.address;
  // The values of query_pairs are still percent-encoded, so the checks below see what really
  // stands in the address.
  const auto pairs = query_pairs(run.address);
  std::vector<std::string> keys;
  for (const auto& [key, value] : pairs) keys.push_back(key);
  // The order of the parameters is pinned along with their names, and the checks by index below
  // depend on it.
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                            "code_challenge_method", "state", "prompt"}));
  EXPECT_EQ(pairs[0].second, "cliente");
  EXPECT_EQ(pairs[1].second, fmt::format("http%3A%2F%2F127.0.0.1%3A{}", port));
  EXPECT_EQ(pairs[2].second, "code");
  EXPECT_EQ(pairs[3].second, "openid%20email%20profile");
  // The address carries only the hash of the verifier; the verifier itself comes back in the
  // result. A SHA-256 hash has 32 bytes, which makes 43 characters without padding.
  EXPECT_EQ(pairs[4].second, pkce_challenge(run.result->verifier));
  EXPECT_EQ(pairs[4].second.size(), 43u);
  EXPECT_EQ(pairs[5].second, "S256");
  // 22 characters hold 16 bytes: 5 groups of 3 bytes give 20 characters and the last byte gives 2.
  EXPECT_EQ(pairs[6].second.size(), 22u);
  EXPECT_TRUE(base64url_text(pairs[6].second));
  EXPECT_EQ(pairs[7].second, "select_account");
  EXPECT_TRUE(port_refuses(port)) << "the listener is closed once the sign-in returns";
}

TEST(GoogleSignIn, EveryConnectionIsAnsweredAndOnlyTheRightStateEndsTheWait) {
  // An 8192-byte request line (its line feed included) is read; one more byte is too long.
  const auto line_of = [](std::size_t size) {
    // The 22 letters take the room of the real state, so the line has the wanted size after
    // "{state}" is replaced. Head and tail are 40 and 10 bytes, so line_of(8192) gets 8142 letters
    // of code.
    const std::string head = "GET /?state=" + std::string(22, 's') + "&code=";
    const std::string tail = " HTTP/1.1\n";
    return "GET /?state={state}&code=" + std::string(size - head.size() - tail.size(), 'a') + tail;
  };
  // The same 8142 by another count: 28 bytes of fixed text and 22 of state taken from 8192.
  const std::string code_8192(8192 - std::string("GET /?state=&code= HTTP/1.1\n").size() - 22, 'a');
  struct Case {
    std::string label;
    std::vector<std::string> requests;
    std::expected<std::string, std::string> outcome;  // the code, or the error
    std::vector<std::string> answers;
  };
  // Two things are told apart here. A line without a usable query gets the not-found answer; a
  // query with a wrong or missing state gets the failure page. Neither ends the wait. With the
  // right state, a code (even an empty one) succeeds, and an error or the lack of both ends the
  // sign-in with a failure.
  const std::vector<Case> cases = {
      {"favicon first",
       {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /?state={state}&code=c HTTP/1.1\r\n\r\n"},
       "c",
       {kNotFound, kSuccess}},
      {"any method and path", {"POST /callback/x?state={state}&code=z HTTP/1.1\r\n"}, "z", {kSuccess}},
      {"an empty code", {"GET /?code=&state={state} HTTP/1.1\r\n"}, "", {kSuccess}},
      {"refused at Google",
       {"GET /?error=access%5Fdenied&state={state} HTTP/1.1\r\n"},
       std::unexpected("access_denied"),
       {kFailure}},
      {"no code and no error",
       {"GET /?state={state}&scope=x HTTP/1.1\r\n"},
       std::unexpected("Google no devolvió el código"),
       {kFailure}},
      {"a wrong or missing state does not end it",
       {"GET /?code=otro&state=ajeno HTTP/1.1\r\n", "GET /?code=otro HTTP/1.1\r\n",
        "GET /?error=access_denied HTTP/1.1\r\n", "GET /?code=bueno&state={state} HTTP/1.1\r\n"},
       "bueno",
       {kFailure, kFailure, kFailure, kSuccess}},
      {"too long a line", {line_of(8193), line_of(8192)}, code_8192, {kNotFound, kSuccess}},
      {"invalid UTF-8 reads as an empty line",
       {"GET /?state={state}&code=\xff HTTP/1.1\r\n", "GET /?state={state}&code=y HTTP/1.1\r\n"},
       "y",
       {kNotFound, kSuccess}},
      {"one word, then a line cut short by the end of the data",
       {"GET\r\n", "GET /?state={state}&code=corto"},
       "corto",
       {kNotFound, kSuccess}},
  };
  for (const auto& c : cases) {
    // Each case is a sign-in of its own with a fresh listener and state, so nothing carries over
    // from one to the next.
    const auto run = sign_in_for_real(c.requests);
    if (c.outcome) {
      ASSERT_TRUE(run.result) << c.label << ": " << run.result.error();
      EXPECT_EQ(run.result->code, *c.outcome) << c.label;
    } else {
      ASSERT_FALSE(run.result) << c.label;
      EXPECT_EQ(run.result.error(), c.outcome.error()) << c.label;
    }
    // The comparison covers the earlier connections too, so a request that was dropped or answered
    // with the wrong page fails the case even when the code is right.
    EXPECT_EQ(run.answers, c.answers) << c.label;
  }
}

TEST(GoogleSignIn, IdleConnectionsOfAnotherProgramDoNotHoldUpTheBrowser) {
  auto network = make_loopback_network();
  SystemClock clock;
  std::thread browser;
  // Filled on the browser's thread and read here only after the join, as is the answer.
  std::vector<int> idle;
  std::string answer;
  ScriptedLauncher launcher([&](const std::string& address) {
    browser = std::thread([&, address] {
      const std::uint16_t port = redirect_port(address);
      // Connected and silent, as another user's program may keep them.
      for (int i = 0; i < 12; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0)
          idle.push_back(fd);
        else
          ::close(fd);
      }
      // Sent after the silent connections are in place, so the listener has to get past them to
      // reach it.
      const std::string redirect =
          with_state("GET /?state={state}&code=listo HTTP/1.1\r\n", decoded_param(address, "state"));
      // Parenthesised: the standard library's exchange must not be found.
      answer = (exchange)(port, redirect);
    });
  });
  const auto result = google_sign_in({*network, launcher, clock, kBase}, "cliente", std::nullopt);
  if (browser.joinable()) browser.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->code, "listo");
  EXPECT_EQ(answer, kSuccess);
  // None was waited out for its five seconds: each ends unanswered.
  EXPECT_EQ(idle.size(), 12u);
  for (const int fd : idle) {
    // The limit keeps the test from hanging if a connection is still open.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[256];
    // 0 means the listener ended the connection in order without sending anything. A reset or the
    // ten-second limit would give -1.
    EXPECT_EQ(::recv(fd, buffer, sizeof buffer, 0), 0) << "closed without an answer";
    ::close(fd);
  }
}

TEST(GoogleSignIn, AFailedBrowserStartIsTheSystemsTextAndClosesThePort) {
  auto network = make_loopback_network();
  SystemClock clock;
  ScriptedLauncher launcher;
  // The address is recorded although the start fails, which is how the test learns the port that
  // must be closed again.
  launcher.fail_with("No existe el archivo o la carpeta (os error 2)");
  const auto result = google_sign_in({*network, launcher, clock, kBase}, "cliente", std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No existe el archivo o la carpeta (os error 2)");
  ASSERT_EQ(launcher.addresses().size(), 1u);
  EXPECT_TRUE(port_refuses(redirect_port(launcher.addresses().front())));
}

TEST(GoogleSignIn, AFailedListenerOpensNoBrowser) {
  auto clock = std::make_shared<VirtualClock>();
  auto network = std::make_shared<SimulatedLoopback>(clock);
  // The listener comes before the browser because the address to open contains its port. If it
  // fails, there is nothing to open and the system's text is returned unchanged.
  network->fail_listen_with("La dirección ya está en uso (os error 98)");
  ScriptedLauncher launcher;
  const auto result = google_sign_in({*network, launcher, *clock, kBase}, "cliente", std::nullopt);
  EXPECT_EQ(result, std::unexpected(std::string("La dirección ya está en uso (os error 98)")));
  EXPECT_TRUE(launcher.addresses().empty());
}

// A sign-in on a desktop whose command lines other users read: the browser
// is given a one-time address of the listener, and `visit` plays it there.
struct ForwardedRun {
  std::expected<GoogleSignIn, std::string> result;
  // The address handed to the launcher, which here is not Google's but one of the listener's own.
  std::string opened;
  std::vector<std::string> answers;
};

ForwardedRun sign_in_forwarded(
    const std::function<void(std::uint16_t port, const std::string& path, std::vector<std::string>& answers)>& visit) {
  auto network = make_loopback_network();
  SystemClock clock;
  std::thread browser;
  std::vector<std::string> answers;
  // The true at the end makes this launcher stand for a desktop with readable command lines.
  // Without it, as in sign_in_for_real, the authorization address itself is opened.
  ScriptedLauncher launcher(
      [&](const std::string& opened) {
        browser = std::thread([&, opened] {
          const auto slash = opened.find('/', std::string_view("http://").size());
          const auto colon = opened.rfind(':', slash);
          const auto port = static_cast<std::uint16_t>(std::stoi(opened.substr(colon + 1, slash - colon - 1)));
          visit(port, opened.substr(slash), answers);
        });
      },
      true);
  auto result = google_sign_in({*network, launcher, clock, kBase}, "cliente", std::nullopt);
  if (browser.joinable()) browser.join();
  const auto addresses = launcher.addresses();
  return {std::move(result), addresses.empty() ? "" : addresses.front(), std::move(answers)};
}

std::string get_line(std::string_view target) { return fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", target); }

// The value of a header line of an answer ("" without one).
std::string header(const std::string& answer, std::string_view name) {
  // The leading line break lets the name match only at the start of a line, and not inside another
  // header's value. The name is compared with its capitals as given.
  const std::string start = fmt::format("\r\n{}: ", name);
  const auto at = answer.find(start);
  if (at == std::string::npos) return "";
  const auto from = at + start.size();
  return answer.substr(from, answer.find("\r\n", from) - from);
}

TEST(GoogleSignInForwarding, TheBrowserGetsAOneTimeAddressOfTheListenerThatForwardsItToGoogle) {
  std::string location;
  const auto run =
      sign_in_forwarded([&](std::uint16_t port, const std::string& path, std::vector<std::string>& answers) {
        answers.push_back(velko::exchange(port, get_line(path)));
        // The state is not in the opened address, so the browser learns it only from this header
        // and needs it for its last request.
        location = header(answers.back(), "Location");
        answers.push_back(velko::exchange(port, get_line("/favicon.ico")));
        answers.push_back(velko::exchange(port, get_line("/?code=listo&state=" + decoded_param(location, "state"))));
      });
  ASSERT_TRUE(run.result) << run.result.error();
  const std::string listener = run.result->redirect_uri;
  // Nothing secret stands on the opener's command line: an address of the
  // listener with 32 random bytes as its path, and no query.
  ASSERT_TRUE(run.opened.starts_with(listener + "/")) << run.opened;
  // 43 characters stand for the 32 random bytes. That they are all base64url also proves that no
  // query follows the path.
  const std::string path = run.opened.substr(listener.size() + 1);
  EXPECT_EQ(path.size(), 43u);
  EXPECT_TRUE(base64url_text(path)) << path;
  ASSERT_EQ(run.answers.size(), 3u);
  const std::string& page = run.answers[0];
  EXPECT_TRUE(page.starts_with("HTTP/1.1 303 See Other\r\n")) << page;
  EXPECT_TRUE(location.starts_with("http://127.0.0.1:9/o/oauth2/v2/auth?client_id=cliente&")) << location;
  EXPECT_EQ(decoded_param(location, "redirect_uri"), listener);
  EXPECT_EQ(decoded_param(location, "code_challenge"), pkce_challenge(run.result->verifier));
  // With no-store the browser keeps no copy of an answer that holds the state, and no-referrer
  // keeps the one-time address from being passed on to the page that follows.
  EXPECT_EQ(header(page, "Cache-Control"), "no-store, no-cache, max-age=0");
  EXPECT_EQ(header(page, "Referrer-Policy"), "no-referrer");
  EXPECT_EQ(header(page, "Content-Security-Policy"), "default-src 'none'; form-action 'none'; frame-ancestors 'none'");
  // The whole answer is compared, so the header checks above and forwarding_answer cannot drift
  // apart.
  EXPECT_EQ(page, forwarding_answer(location));
  EXPECT_TRUE(page.ends_with("\r\n\r\n" + forwarding_page(location)));
  // A request for something else between the page and the redirect, as browsers make for an icon,
  // does not end the sign-in.
  EXPECT_EQ(run.answers[1], kNotFound);
  EXPECT_EQ(run.answers[2], kSuccess);
  EXPECT_EQ(run.result->code, "listo");
}

// The page can be had once. A second request for it means that two clients know the address, so
// the sign-in ends with an error instead of choosing between them.
TEST(GoogleSignInForwarding, ASecondRequestForThePageEndsTheSignInAndNoCodeCounts) {
  std::uint16_t listener = 0;
  std::string late;
  const auto run =
      sign_in_forwarded([&](std::uint16_t port, const std::string& path, std::vector<std::string>& answers) {
        listener = port;
        answers.push_back(velko::exchange(port, get_line(path)));
        // Taken from the first answer, so the late request carries the right state and code and is
        // turned down for no other reason than the second request for the page.
        const std::string state = decoded_param(header(answers.back(), "Location"), "state");
        answers.push_back(velko::exchange(port, get_line(path)));
        // Kept out of the list of answers because its outcome varies: the port may be closed
        // already, or close while the request is under way.
        late = velko::exchange(port, get_line("/?code=listo&state=" + state));
      });
  EXPECT_EQ(run.result, std::unexpected(std::string(sign_in_page_asked_twice())));
  ASSERT_EQ(run.answers.size(), 2u);
  EXPECT_TRUE(run.answers[0].starts_with("HTTP/1.1 303 See Other\r\n"));
  EXPECT_EQ(run.answers[1], kFailure);
  // The sign-in is over: its port is closed, or closes on a request that
  // got there meanwhile, which no code of that state ends any more.
  EXPECT_EQ(late.find("Listo"), std::string::npos) << late;
  EXPECT_TRUE(port_refuses(listener));
}

TEST(GoogleSignInForwarding, ThePageEscapesTheAddressForItsAttributes) {
  // The address stands in two attributes, the refresh and the link. A bare quote would end either
  // of them early, and a bare "&" could be read as the start of a character reference.
  EXPECT_EQ(forwarding_page("http://h/?a=1&b=\"2\"<x>"),
            "<!doctype html><meta charset=utf-8><meta name=referrer content=no-referrer><meta http-equiv=refresh "
            "content=\"0;url=http://h/?a=1&amp;b=&quot;2&quot;&lt;x&gt;\"><title>Velko</title><a "
            "href=\"http://h/?a=1&amp;b=&quot;2&quot;&lt;x&gt;\">Continuar</a>\n");
}

// Another user of the machine, who reads the forwarding address on the
// browser's command line and gets there first: a child process that drops
// to another uid, opens one connection per request (an empty one says
// nothing, kReset resets it at once), sends them all, then reads each
// answer to its end; when an answer names the authorization address it
// comes back with that state and a code of its own. The answers, in order,
// or "did not run" when it could not.
constexpr uid_t kOtherUser = 65534;  // nobody
// A marker that is compared and not sent.
const std::string kReset = "<reset>";

std::vector<std::string> as_another_user(std::uint16_t port, const std::vector<std::string>& requests) {
  // The child reports through this pipe, since nothing it writes to its own memory after the fork
  // is seen by the parent.
  int results[2];
  if (::pipe2(results, O_CLOEXEC) != 0) return {"did not run"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    // The order matters: groups first, then the group id, then the user id. Once the user id is
    // dropped, the process may no longer change the other two.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      ::_exit(10);
    }
    // One entry for each request, so that answers line up with requests by index.
    std::vector<int> connections;
    for (const auto& request : requests) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // _exit skips the exit handlers and buffered output inherited from the test program. The
      // numbers 10 and 11 tell a failed change of user from a failed connect.
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
      if (request == kReset) {
        // Lingering for zero seconds makes close send a reset instead of an orderly end.
        const linger at_once{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
        ::close(fd);
        // A reset connection keeps its place with -1 and is given an empty answer later.
        connections.push_back(-1);
        continue;
      }
      // The result is ignored because the listener may have closed the connection before the bytes
      // were sent.
      if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      connections.push_back(fd);
    }
    // Reading starts only when all connections are open and their requests sent, so the listener
    // faces them together.
    std::vector<std::string> answers;
    for (const int fd : connections) {
      std::string answer;
      if (fd < 0) {
        answers.emplace_back();
        continue;
      }
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
      answers.push_back(std::move(answer));
    }
    // The count is taken before the loop, which appends to the same list; otherwise the added
    // answers would be gone through as well.
    for (std::size_t i = 0, count = answers.size(); i < count; ++i) {
      const std::string state = decoded_param(header(answers[i], "Location"), "state");
      // An answer added here makes the list longer than the requests, and that is how the calling
      // test notices that a state was learnt.
      if (!state.empty()) answers.push_back(velko::exchange(port, get_line("/?state=" + state + "&code=AJENO")));
    }
    // Each answer is written as its size, a line feed and its bytes, because answers contain line
    // feeds themselves. Two empty answers make "0\n0\n".
    std::string report;
    for (const auto& answer : answers) report += fmt::format("{}\n{}", answer.size(), answer);
    (void)velko::write_all(results[1], report);
    ::_exit(0);
  }
  ::close(results[1]);
  // The parent's copy of the writing end is closed by now, so read returns 0 once the child has
  // ended. With that copy open, the loop would wait forever.
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(results[0]);
  // The child is waited for only after its report has been read: a report larger than the pipe
  // holds would keep the child writing, and both sides would wait for each other.
  int status = 0;
  ::waitpid(child, &status, 0);
  // The number shown is the raw wait status, not the exit code: exit code 10 appears as 2560.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {fmt::format("did not run ({})", status)};
  std::vector<std::string> answers;
  // For "0\n5\nhello" the first pass finds the feed at 1 and size 0 and moves to 2. The second
  // finds the feed at 3, takes 5 bytes from 4 on and moves to 9, the end of the report.
  for (std::size_t at = 0; at < report.size();) {
    const std::size_t feed = report.find('\n', at);
    const std::size_t size = std::stoul(report.substr(at, feed - at));
    answers.push_back(report.substr(feed + 1, size));
    at = feed + 1 + size;
  }
  return answers;
}

TEST(GoogleSignInForwarding, AnotherUsersProgramIsClosedUnansweredAndTheBrowserStillSignsIn) {
  // Only root may change to another uid, so the test is skipped for an ordinary user.
  if (::geteuid() != 0) GTEST_SKIP() << "a client of another uid needs root to drop to it";
  struct Case {
    std::string label;
    std::vector<std::string> requests;  // "{path}" is the forwarding page's
  };
  // 12 silent connections and the 6 requests added below make 18.
  std::vector<std::string> flood(12, "");
  flood.insert(flood.end(), {get_line("{path}"), get_line("{path}"), get_line("/?state=adivinado&code=AJENO"),
                             get_line("/favicon.ico"), "GET /?error=access_denied", kReset});
  const std::vector<Case> cases = {
      {"it takes the page first and comes back with its own code", {get_line("{path}")}},
      {"a flood: silent connections, the page twice, guesses and a refusal", flood},
  };
  for (const auto& c : cases) {
    std::vector<std::string> theirs;
    const auto run =
        sign_in_forwarded([&](std::uint16_t port, const std::string& path, std::vector<std::string>& answers) {
          std::vector<std::string> requests = c.requests;
          for (auto& request : requests)
            if (const auto at = request.find("{path}"); at != std::string::npos) request.replace(at, 6, path);
          // The child has ended before the browser asks for the page, so the page is requested by
          // the other user first in both cases.
          theirs = as_another_user(port, requests);
          // Then the user's browser, which finds the page unused.
          answers.push_back(velko::exchange(port, get_line(path)));
          const std::string state = decoded_param(header(answers.back(), "Location"), "state");
          answers.push_back(velko::exchange(port, get_line("/?code=listo&state=" + state)));
        });
    ASSERT_TRUE(run.result) << c.label << ": " << run.result.error();
    EXPECT_EQ(run.result->code, "listo") << c.label;
    // The browser's page request still gets the redirect, which shows that the earlier requests
    // for the same path did not use it up.
    ASSERT_EQ(run.answers.size(), 2u) << c.label;
    EXPECT_TRUE(run.answers[0].starts_with("HTTP/1.1 303 See Other\r\n")) << c.label << ": " << run.answers[0];
    EXPECT_EQ(run.answers[1], kSuccess) << c.label;
    // Every connection of theirs was closed without a byte, and none learnt
    // the state to come back with.
    EXPECT_EQ(theirs, std::vector<std::string>(c.requests.size(), "")) << c.label;
  }
}

// On the virtual clock: the time limits, silent and slow clients.
struct SimulatedRun {
  std::expected<GoogleSignIn, std::string> result;
  std::vector<SimulatedLoopback::Received> received;
  Clock::Duration ended_at;
  // How often the listener was asked for a connection, which shows the rhythm of the wait.
  std::size_t accepts;
  bool still_listening;
};

// Network and sign-in share one virtual clock, so limits of minutes pass without real waiting and
// end at exact times. Each client is made from the state once the launcher has been given the
// address.
SimulatedRun sign_in_simulated(std::vector<SimulatedBrowser::MakeClient> clients) {
  auto clock = std::make_shared<VirtualClock>();
  auto network = std::make_shared<SimulatedLoopback>(clock);
  SimulatedBrowser browser{network, std::move(clients), {}};
  ScriptedLauncher launcher(browser.player());
  auto result = google_sign_in({*network, launcher, *clock, kBase}, "cliente", std::nullopt);
  SimulatedRun run{std::move(result), {}, clock->now(), network->accept_calls(), false};
  // The ids follow the order of the clients, so received[i] belongs to clients[i].
  for (const auto id : browser.ids) run.received.push_back(network->received(id));
  // This counts on the launcher having been called; the runs made here have a listener that opens.
  run.still_listening = network->listening(redirect_port(launcher.addresses().front()));
  return run;
}

// A client that arrives at the given time, sends each piece after its pause, and with closes set
// ends its side afterwards. With false it stays connected and silent.
SimulatedBrowser::MakeClient at(Clock::Duration arrives, std::vector<SimulatedLoopback::Piece> pieces,
                                bool closes = true) {
  return [=](const std::string& state) {
    // The pieces are copied because the captured ones are constant and the state is known only
    // when the client is made.
    auto filled = pieces;
    for (auto& piece : filled) piece.bytes = with_state(piece.bytes, state);
    return SimulatedLoopback::Client{arrives, std::move(filled), closes};
  };
}
// The text one byte every `pause`, then silence.
SimulatedBrowser::MakeClient dripping(Clock::Duration arrives, std::string text, Clock::Duration pause) {
  return [=](const std::string& state) {
    std::vector<SimulatedLoopback::Piece> pieces;
    // The state is put in before the text is cut up; a placeholder split into single characters
    // would not be found.
    for (const char c : with_state(text, state)) pieces.push_back({pause, std::string(1, c)});
    return SimulatedLoopback::Client{arrives, std::move(pieces), false};
  };
}
const std::string kRedirect = "GET /?state={state}&code=listo HTTP/1.1\r\n";

TEST(GoogleSignInTimes, NobodyComingBackEndsTheWaitAfter300Seconds) {
  const auto run = sign_in_simulated({});
  // The time limit has an error text of its own, distinct from a refusal or a stop.
  EXPECT_EQ(run.result, std::unexpected(std::string("Se terminó el tiempo para iniciar sesión")));
  // One accept every 200 ms, from 0 to exactly 300 s.
  EXPECT_EQ(run.accepts, 1501u);
  // 300 s divided by 200 ms gives 1500 steps, and the accept at 0 makes 1501. The last one starts
  // at exactly 300 s, still within the limit, and waits its 200 ms out, which gives 300.2 s.
  EXPECT_EQ(run.ended_at, 300200ms);
  EXPECT_FALSE(run.still_listening);
}

TEST(GoogleSignInTimes, SilentAndSlowClientsGetTheNotFoundAnswerAfterFiveSecondsOfTheirConnection) {
  // The second client sends a byte each second and so is not silent for five seconds at a time. It
  // is still closed at 5 s, because the limit runs from the connection and not from the last byte.
  // Both end at the same moment, so they are read side by side.
  const auto run = sign_in_simulated(
      {at(0s, {}, false), dripping(0s, "GET /?state={state}&code=tarde HTTP/1.1\r\n", 1s), at(12s, {{0s, kRedirect}})});
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.result->code, "listo");
  ASSERT_EQ(run.received.size(), 3u);
  EXPECT_EQ(run.received[0].bytes, kNotFound);
  EXPECT_EQ(run.received[0].closed_at, 5s);
  // Five bytes in five seconds: "GET /" has no query.
  EXPECT_EQ(run.received[1].bytes, kNotFound);
  EXPECT_EQ(run.received[1].closed_at, 5s);
  EXPECT_EQ(run.received[2].bytes, kSuccess);
  EXPECT_EQ(run.received[2].closed_at, 12s);
  EXPECT_FALSE(run.still_listening);
}

TEST(GoogleSignInTimes, IdleAndSlowClientsDoNotHoldUpTheBrowser) {
  // More idle connections than are read at once, then the browser: the
  // oldest give way, none is waited out, and they go unanswered when the
  // sign-in ends.
  std::vector<SimulatedBrowser::MakeClient> clients;
  // 11 silent clients and the slow one make 12, so the browser is client 12.
  for (int i = 0; i < 11; ++i) clients.push_back(at(0s, {}, false));
  clients.push_back(dripping(0s, "GET /?state={state}&code=tarde HTTP/1.1\r\n", 1s));
  clients.push_back(at(100ms, {{0s, kRedirect}}));
  const auto run = sign_in_simulated(std::move(clients));
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.result->code, "listo");
  // The browser is answered the moment it arrives, long before the five seconds of the others are
  // over.
  EXPECT_EQ(run.ended_at, 100ms);
  ASSERT_EQ(run.received.size(), 13u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(run.received[i].bytes, "") << i;
    EXPECT_TRUE(run.received[i].closed) << i;
  }
  EXPECT_EQ(run.received[12].bytes, kSuccess);
  EXPECT_FALSE(run.still_listening);
}

// The same client, made by a program of another user.
SimulatedBrowser::MakeClient of_another_user(SimulatedBrowser::MakeClient make) {
  // Wraps another maker and changes only the owner, so any client made by at or dripping can be
  // given to another user.
  return [make = std::move(make)](const std::string& state) {
    auto client = make(state);
    client.another_user = true;
    return client;
  };
}

TEST(GoogleSignInTimes, AnotherUsersConnectionsAreClosedAsTheyComeAndChangeNothing) {
  // Even one who knew the state: neither its code nor its refusal counts,
  // and its idle connections take no place of the browser's.
  std::vector<SimulatedBrowser::MakeClient> clients;
  // Clients 0 to 19 are silent, 20 to 22 are the three that know the state, and 23 is the browser.
  for (int i = 0; i < 20; ++i) clients.push_back(of_another_user(at(0s, {}, false)));
  clients.push_back(of_another_user(at(0s, {{0s, "GET /?state={state}&code=ajeno HTTP/1.1\r\n"}})));
  clients.push_back(of_another_user(at(50ms, {{0s, "GET /?state={state}&error=access_denied HTTP/1.1\r\n"}})));
  clients.push_back(of_another_user(dripping(0s, "GET /?state={state}&code=tarde HTTP/1.1\r\n", 1ms)));
  clients.push_back(at(1s, {{0s, kRedirect}}));
  const auto run = sign_in_simulated(std::move(clients));
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.result->code, "listo");
  EXPECT_EQ(run.ended_at, 1s);
  ASSERT_EQ(run.received.size(), 24u);
  for (std::size_t i = 0; i < 23; ++i) {
    EXPECT_EQ(run.received[i].bytes, "") << i;
    // With no connection being read, accepts fall on steps of 200 ms. Client 21 arrives at 50 ms
    // and is therefore taken, and closed, at 200 ms; the others were there at 0.
    EXPECT_EQ(run.received[i].closed_at, i == 21 ? 200ms : 0s) << i;
  }
  EXPECT_EQ(run.received[23].bytes, kSuccess);
}

TEST(GoogleSignInTimes, AClientWithinItsFiveSecondsIsReadWholeInPieces) {
  // The line has 12 + 22 + 10 + 11 = 55 bytes, so its line feed arrives after 55 * 50 ms = 2.75 s.
  // The client does not close its side, so it is the line feed that ends the reading.
  const auto run = sign_in_simulated({dripping(0s, "GET /?state={state}&code=gota HTTP/1.1\r\n", 50ms)});
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.result->code, "gota");
}

TEST(GoogleSignInTimes, TheLimitIsCheckedBetweenConnectionsOnly) {
  // Accepted at 300 s on the dot, its request takes two more seconds: it still counts.
  const auto run = sign_in_simulated({at(299900ms, {{2s, kRedirect}})});
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.ended_at, 302s);
  // This client comes after the accept at 300 s, and the next one would fall at 300.2 s, past the
  // limit.
  const auto late = sign_in_simulated({at(300100ms, {{0s, kRedirect}})});
  EXPECT_EQ(late.result, std::unexpected(std::string("Se terminó el tiempo para iniciar sesión")));
}

TEST(GoogleSignInTimes, AStopRequestEndsTheWaitAtOnceAndClosesThePort) {
  // The program ends while the browser has not come back.
  auto clock = std::make_shared<VirtualClock>();
  auto network = std::make_shared<SimulatedLoopback>(clock);
  // The stop is requested while the launcher runs, so it is already set when the wait for the
  // browser begins.
  ScriptedLauncher launcher([](const std::string&) { request_stop(); });
  const auto result = google_sign_in({*network, launcher, *clock, kBase}, "cliente", std::nullopt);
  // The request is shared by the whole program and would end the sign-ins of later tests, so it is
  // cleared before any check.
  clear_stop_request();
  EXPECT_EQ(result, std::unexpected(std::string("El programa se está cerrando")));
  // Virtual time: the wait ends without running towards its 300 seconds.
  EXPECT_LT(clock->now(), 1s);
  EXPECT_FALSE(network->listening(redirect_port(launcher.addresses().front())));
}

TEST(GoogleSignInAddress, ScopesAndEveryValueEncoded) {
  struct Case {
    std::string label;
    std::string client_id;
    std::optional<std::string> scopes;
    std::string scope, tail;
  };
  const std::string offline = "&access_type=offline&include_granted_scopes=true&prompt=consent%20select_account";
  // Without scopes, or with only blanks (the no-break space included), the scope is "openid email
  // profile" and only the account choice is asked for. Scopes given are split at blanks, joined by
  // single ones after "openid email", and bring the offline parameters.
  const std::vector<Case> cases = {
      {"no scopes", "id-1.apps", std::nullopt, "openid%20email%20profile", "&prompt=select_account"},
      {"blank scopes", "id-1.apps", " \t\u00A0 ", "openid%20email%20profile", "&prompt=select_account"},
      {"two words between runs of blanks", "id-1.apps", "  drive.readonly    calendar ",
       "openid%20email%20drive.readonly%20calendar", offline},
      {"scope addresses", "id-1.apps", "https://www.googleapis.com/auth/drive",
       "openid%20email%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive", offline},
      {"no value adds a parameter", "a&prompt=none#x", "x&login_hint=y=z", "openid%20email%20x%26login_hint%3Dy%3Dz",
       offline},
  };
  for (const auto& c : cases) {
    const std::string address = authorization_address("https://accounts.google.com", c.client_id,
                                                      "http://127.0.0.1:5000", c.scopes, "ch-al_1", "st-8_");
    // The expected value uses percent_encode itself, which is checked against literal strings
    // after the loop.
    const std::string client = percent_encode(c.client_id);
    EXPECT_EQ(address, "https://accounts.google.com/o/oauth2/v2/auth?client_id=" + client +
                           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000&response_type=code&scope=" + c.scope +
                           "&code_challenge=ch-al_1&code_challenge_method=S256&state=st-8_" + c.tail)
        << c.label;
  }
  EXPECT_EQ(percent_encode("id-1.apps_~"), "id-1.apps_~");
  // Each byte is encoded on its own, so the two bytes of "ñ" in UTF-8 give %C3%B1.
  EXPECT_EQ(percent_encode("a&b=c#d %ñ"), "a%26b%3Dc%23d%20%25%C3%B1");
}

TEST(GoogleSignInAddress, QueryParameters) {
  struct Case {
    std::string query, key;
    std::optional<std::string> value;
  };
  // The first match wins, names are compared with their case, and only the first "=" splits, so
  // "code=a=b=c" gives "a=b=c". A name without "=" gives no value, while "code=" gives an empty
  // one. An incomplete or invalid escape stays as written, and bytes that are not UTF-8 become the
  // replacement character.
  const std::vector<Case> cases = {
      {"state=s&code=c", "code", "c"},
      {"code=primero&code=segundo", "code", "primero"},
      {"code&Code=x", "code", std::nullopt},
      {"&&code=a=b=c", "code", "a=b=c"},
      {"code=4%2F0A+b", "code", "4/0A b"},
      {"code=%zz%4", "code", "%zz%4"},
      {"code=a%2", "code", "a%2"},
      {"code=%e2%82%ac%E2%82%AC", "code", "€€"},
      {"code=%ff", "code", "\uFFFD"},
      {"code=", "code", ""},
      {"", "code", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.key), c.value) << c.query;
}

TEST(GoogleSignInAddress, RandomValuesAndTheChallenge) {
  EXPECT_EQ(random_base64url(48).size(), 64u);
  EXPECT_EQ(random_base64url(16).size(), 22u);
  // Two equal values of 16 random bytes are too unlikely to upset this check.
  EXPECT_NE(random_base64url(16), random_base64url(16));
  // 300 bytes make 400 characters, enough for the two characters that differ from ordinary base64
  // to be very likely among them.
  EXPECT_TRUE(base64url_text(random_base64url(300)));
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The order of the keys and the spelling redirectUri are part of the record's text, although the
  // field in the code is redirect_uri.
  EXPECT_EQ(to_compact(to_json_record(GoogleSignIn{"c", "v", "http://127.0.0.1:1"})),
            R"({"code":"c","verifier":"v","redirectUri":"http://127.0.0.1:1"})");
}

}  // namespace
}  // namespace velko
