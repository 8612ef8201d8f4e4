#include "documents/google_login.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "common/stop_request.hpp"
#include "common/text.hpp"
#include "common/white_space.hpp"
#include "documents/unicode_text.hpp"
#include "files/launcher.hpp"
#include "platform/platform.hpp"

#ifndef VELKO_GOOGLE_AUTH_BASE
#error "VELKO_GOOGLE_AUTH_BASE must name the authorization server (a build setting)"
#endif

namespace velko {
namespace {

constexpr std::size_t kVerifierBytes = 48;
constexpr std::size_t kStateBytes = 16;
constexpr std::size_t kForwardingPathBytes = 32;
constexpr std::string_view kAuthorizationPath = "/o/oauth2/v2/auth";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr std::string_view kTimedOut = "Se terminó el tiempo para iniciar sesión";
constexpr std::string_view kNoCode = "Google no devolvió el código";
constexpr std::string_view kStopped = "El programa se está cerrando";
constexpr std::string_view kPageAskedTwice =
    "La página de inicio de sesión se pidió dos veces y, por seguridad, se canceló este intento. Probá de nuevo.";

constexpr std::string_view kSuccessPage =
    "<!doctype html><meta charset=utf-8><title>Velko</title><body style=\"font-family:system-ui;background:linear-"
    "gradient(#e8f6ff,#b9e3ff);display:grid;place-items:center;height:100vh;margin:0\"><div style=\"background:#fffc;"
    "padding:32px 40px;border-radius:20px;box-shadow:0 8px 30px #0003;text-align:center\"><h2 style=\"margin:0 0 "
    "8px\">¡Listo!</h2><p style=\"margin:0\">Ya podés cerrar esta pestaña y volver con el asistente.</p></div>";
constexpr std::string_view kFailurePage =
    "<!doctype html><meta charset=utf-8><body style=\"font-family:system-ui;padding:40px\"><h2>No se pudo iniciar "
    "sesión</h2><p>Cerrá esta pestaña y probá de nuevo desde el asistente.</p>";

void ensure_sodium() {
  // Idempotent and safe from any thread; only a broken system makes it fail.
  if (sodium_init() < 0) throw std::runtime_error("the random source could not be initialised");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string html_attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void answer_page(LoopbackConnection& connection, std::string_view page) {
  const std::string response = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
  // A browser that went away changes nothing about the outcome.
  (void)connection.write_all(response);
}

// One connection whose request line is being read: what came so far and
// until when the rest may come.
struct Reading {
  std::unique_ptr<LoopbackConnection> connection;
  Clock::Duration deadline;
  std::string line;
  bool whole = false;  // the line feed came
};

// Takes what has come on the connection, without waiting. True once the
// request line is all there will be: everything up to and including the
// first line feed, or what came before the peer stopped, the line reached
// the limit or the connection's time ran out.
bool read_more(Reading& reading, Clock& clock) {
  std::array<char, 4096> chunk{};
  while (reading.line.size() < kRequestLineLimit) {
    const std::size_t wanted = std::min(chunk.size(), kRequestLineLimit - reading.line.size());
    const auto arrived = reading.connection->read_arrived(std::span(chunk.data(), wanted));
    if (arrived.ended) return true;
    if (arrived.count == 0) return clock.now() >= reading.deadline;
    const std::size_t before = reading.line.size();
    reading.line.append(chunk.data(), arrived.count);
    if (const auto feed = reading.line.find('\n', before); feed != std::string::npos) {
      reading.line.resize(feed + 1);
      reading.whole = true;
      return true;
    }
  }
  return true;
}

// What one connection decided: nothing yet (the wait goes on), or the end
// of the sign-in.
using Decision = std::optional<std::expected<GoogleSignIn, std::string>>;

// The page that hands the browser the authorization address: served once,
// at a path nobody else can guess, so that the address never stands on a
// command line.
struct Forwarding {
  std::string path;  // "/" and the unguessable part; empty when none is served
  std::string answer;
  bool served = false;
};

// The forwarding page's answer, or the end of the sign-in when it was asked
// for before: whoever came first learnt the state and the challenge, so no
// code for them may end this sign-in. Only the user's own programs get this
// far, so another user cannot take the page first.
Decision forward(LoopbackConnection& connection, Forwarding& forwarding) {
  if (forwarding.served) {
    answer_page(connection, kFailurePage);
    return std::unexpected(std::string(kPageAskedTwice));
  }
  forwarding.served = true;
  (void)connection.write_all(forwarding.answer);
  return std::nullopt;
}

Decision handle_request_line(Reading& reading, const std::string& state, const GoogleSignIn& made,
                             Forwarding& forwarding) {
  LoopbackConnection& connection = *reading.connection;
  // A line that filled the limit without its line feed is not read on.
  std::optional<std::string> line;
  if (reading.whole || reading.line.size() < kRequestLineLimit) line = std::move(reading.line);
  if (!line) {
    (void)connection.write_all(kNotFound);
    return std::nullopt;
  }
  if (!is_valid_utf8(*line)) line->clear();
  const auto words = documents::split_white_space(*line);
  const std::string_view target = words.size() >= 2 ? words[1] : std::string_view();
  if (!forwarding.path.empty() && target == forwarding.path) return forward(connection, forwarding);
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) {
    (void)connection.write_all(kNotFound);
    return std::nullopt;
  }
  const std::string_view query = target.substr(mark + 1);
  // Another local program may send anything here; only the browser coming
  // back from this sign-in knows its state, so nothing else can end it.
  if (query_param(query, "state") != state) {
    answer_page(connection, kFailurePage);
    return std::nullopt;
  }
  if (auto code = query_param(query, "code")) {
    answer_page(connection, kSuccessPage);
    return GoogleSignIn{std::move(*code), made.verifier, made.redirect_uri};
  }
  answer_page(connection, kFailurePage);
  return std::unexpected(query_param(query, "error").value_or(std::string(kNoCode)));
}

}  // namespace

Record to_json_record(const GoogleSignIn& sign_in) {
  Record record = Record::object();
  record["code"] = sign_in.code;
  record["verifier"] = sign_in.verifier;
  record["redirectUri"] = sign_in.redirect_uri;
  return record;
}

std::string_view google_auth_base() { return VELKO_GOOGLE_AUTH_BASE; }

std::string forwarding_page(std::string_view address) {
  const std::string target = html_attribute(address);
  return "<!doctype html><meta charset=utf-8><meta name=referrer content=no-referrer><meta http-equiv=refresh "
         "content=\"0;url=" +
         target + "\"><title>Velko</title><a href=\"" + target + "\">Continuar</a>\n";
}

std::string forwarding_answer(std::string_view address) {
  const std::string page = forwarding_page(address);
  // The browser follows the redirect at once, without the page in its
  // history; the page is there for one that does not. Nothing of the answer
  // may be kept, sent on as a referrer or run.
  return fmt::format(
      "HTTP/1.1 303 See Other\r\nLocation: {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store, no-cache, max-age=0\r\nPragma: no-cache\r\nExpires: 0\r\n"
      "Referrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
      "Connection: close\r\n\r\n{}",
      address, page.size(), page);
}

std::string_view sign_in_success_page() { return kSuccessPage; }
std::string_view sign_in_page_asked_twice() { return kPageAskedTwice; }
std::string_view sign_in_failure_page() { return kFailurePage; }

std::string base64url(std::span<const unsigned char> bytes) {
  ensure_sodium();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  // The encoded length counts the terminating zero.
  text.resize(text.size() - 1);
  return text;
}

std::string random_base64url(std::size_t count) {
  ensure_sodium();
  std::vector<unsigned char> bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  return base64url(bytes);
}

std::string pkce_challenge(std::string_view verifier) {
  ensure_sodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(digest);
}

std::string authorization_address(std::string_view auth_base, std::string_view client_id, std::string_view redirect_uri,
                                  const std::optional<std::string>& scopes, std::string_view challenge,
                                  std::string_view state) {
  const bool extra = scopes && !documents::trim_white_space(*scopes).empty();
  const std::string scope_text =
      extra ? fmt::format("openid email {}", documents::trim_white_space(*scopes)) : "openid email profile";
  const std::string_view tail = extra
                                    ? "&access_type=offline&include_granted_scopes=true&prompt=consent%20select_account"
                                    : "&prompt=select_account";
  // Each value is encoded, so no scope or identifier can add a parameter of
  // its own; the scope words are joined by encoded blanks.
  std::string scope;
  for (const auto& word : split_at_white_space(scope_text)) {
    if (!scope.empty()) scope += "%20";
    scope += percent_encode(word);
  }
  return fmt::format(
      "{}{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}&code_challenge_method=S256&"
      "state={}{}",
      auth_base, kAuthorizationPath, percent_encode(client_id), percent_encode(redirect_uri), scope,
      percent_encode(challenge), percent_encode(state), tail);
}

std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    if (const auto equals = piece.find('='); equals != std::string_view::npos && piece.substr(0, equals) == key) {
      const std::string_view value = piece.substr(equals + 1);
      std::string bytes;
      bytes.reserve(value.size());
      for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
          bytes.push_back(' ');
        } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
          bytes.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
          i += 2;
        } else {
          bytes.push_back(c);
        }
      }
      return lossy_utf8(bytes);
    }
    if (end == query.size()) return std::nullopt;
    start = end + 1;
  }
}

std::expected<GoogleSignIn, std::string> google_sign_in(const SignInServices& services, const std::string& client_id,
                                                        const std::optional<std::string>& scopes) {
  // The listener lives until this returns, whichever way: nothing that
  // comes after the sign-in ends finds a port to talk to.
  auto listener = services.network.listen();
  if (!listener) return std::unexpected(std::move(listener.error()));

  GoogleSignIn made;
  made.redirect_uri = fmt::format("http://127.0.0.1:{}", (*listener)->port());
  made.verifier = random_base64url(kVerifierBytes);
  const std::string challenge = pkce_challenge(made.verifier);
  const std::string state = random_base64url(kStateBytes);

  const std::string address =
      authorization_address(services.auth_base, client_id, made.redirect_uri, scopes, challenge, state);
  // The address carries the state and the challenge: where other users of
  // the machine read command lines, the browser is sent to this listener
  // instead, which forwards it once to the address. A browser however
  // installed (confined as a snap or a flatpak too) reaches loopback, and
  // an http address always opens in one.
  Forwarding forwarding;
  if (services.launcher.command_lines_public()) {
    forwarding.path = "/" + random_base64url(kForwardingPathBytes);
    forwarding.answer = forwarding_answer(address);
  }
  auto opened = services.launcher.open(forwarding.path.empty() ? address : made.redirect_uri + forwarding.path);
  if (!opened) return std::unexpected(std::move(opened.error()));

  const auto deadline = services.clock.now() + std::chrono::duration_cast<Clock::Duration>(kSignInLimit);
  // Connections are read side by side, so that idle ones cannot hold up
  // the browser's; the one open longest gives way to a new one when they
  // are too many.
  std::deque<Reading> readings;
  for (;;) {
    // The program is ending: nobody is left to take the answer.
    if (stop_requested()) return std::unexpected(std::string(kStopped));
    const auto now = services.clock.now();
    // Past the limit no connection is taken, but those already open count.
    const bool taking = now <= deadline;
    if (!taking && readings.empty()) return std::unexpected(std::string(kTimedOut));
    bool accepted = false;
    if (taking) {
      auto connection = (*listener)->accept_pending();
      if (!connection) return std::unexpected(std::move(connection.error()));
      if (*connection) {
        auto own = (*connection)->peer_is_own_user();
        if (!own) return std::unexpected(std::move(own.error()));
        // Every user of the machine reaches this port, and where command
        // lines are public reads the forwarding address on the browser's:
        // only the user's own programs are heard. Any other connection is
        // closed as it came, unread and unanswered, and changes nothing.
        if (*own) {
          if (readings.size() == kConnectionsAtOnce) readings.pop_front();
          readings.push_back(
              {std::move(*connection), now + std::chrono::duration_cast<Clock::Duration>(kConnectionLimit)});
        }
        accepted = true;
      }
    }
    for (auto reading = readings.begin(); reading != readings.end();) {
      if (!read_more(*reading, services.clock)) {
        ++reading;
        continue;
      }
      Decision decision = handle_request_line(*reading, state, made, forwarding);
      reading = readings.erase(reading);
      if (decision) return std::move(*decision);
    }
    // A pending connection is taken without a pause.
    if (accepted) continue;
    services.clock.sleep_for(std::chrono::duration_cast<Clock::Duration>(readings.empty() ? kAcceptPause : kReadPause));
  }
}

std::expected<GoogleSignIn, std::string> invoke_google_sign_in(AppHandle& app, const std::string& client_id,
                                                               const std::optional<std::string>& scopes) {
  Platform& platform = app.platform();
  const SignInServices services{*platform.loopback, launcher_for(app), *platform.clock, google_auth_base()};
  return google_sign_in(services, client_id, scopes);
}

}  // namespace velko
