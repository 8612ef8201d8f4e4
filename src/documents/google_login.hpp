#pragma once
// google_sign_in: Google's OAuth 2.0 authorization-code flow for a native
// program (loopback redirect, PKCE with S256). The browser is opened at the
// authorization endpoint and sent back to a short-lived listener on
// 127.0.0.1; the code, the verifier and the redirect address go to the
// interface, which exchanges them at the relay. Nothing is stored. Where
// other users read command lines, the browser is given a one-time address
// of the listener that forwards it to the authorization address. The
// listener hears only the user's own programs: another user's connection
// is closed unanswered.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "host/app_handle.hpp"
#include "platform/clock.hpp"
#include "platform/launcher.hpp"
#include "platform/loopback.hpp"

namespace velko {

struct GoogleSignIn {
  std::string code;  // percent-decoded
  std::string verifier;
  std::string redirect_uri;  // exactly as it stood in the request, unencoded

  bool operator==(const GoogleSignIn&) const = default;
};

// {code, verifier, redirectUri}, in that order.
Record to_json_record(const GoogleSignIn& sign_in);

// What a sign-in runs on.
struct SignInServices {
  LoopbackNetwork& network;
  Launcher& launcher;  // opens the authorization address in the browser
  Clock& clock;        // the 300-second wait, the pauses, each connection's 5 s
  // Origin of the authorization server, without a trailing "/".
  std::string_view auth_base;
};

inline constexpr auto kSignInLimit = std::chrono::seconds(300);
// The pause between accepts while no connection is open.
inline constexpr auto kAcceptPause = std::chrono::milliseconds(200);
// The pause between looks at the open connections.
inline constexpr auto kReadPause = std::chrono::milliseconds(20);
// How long a connection has for its request line.
inline constexpr auto kConnectionLimit = std::chrono::seconds(5);
// Connections read at once; a new one takes the place of the oldest.
inline constexpr std::size_t kConnectionsAtOnce = 8;
// A request line (its line feed included) longer than this is not read on.
inline constexpr std::size_t kRequestLineLimit = 8192;

// Blocks until the browser comes back, the time limit passes or something
// fails; the error is the text for the person or the system's.
std::expected<GoogleSignIn, std::string> google_sign_in(const SignInServices& services, const std::string& client_id,
                                                        const std::optional<std::string>& scopes);

// The same on the application's platform and the build's authorization server.
std::expected<GoogleSignIn, std::string> invoke_google_sign_in(AppHandle& app, const std::string& client_id,
                                                               const std::optional<std::string>& scopes);

// The build setting VELKO_GOOGLE_AUTH_BASE.
std::string_view google_auth_base();

// `count` bytes of the system's random source as base64url without padding.
std::string random_base64url(std::size_t count);
std::string base64url(std::span<const unsigned char> bytes);
// base64url of the SHA-256 of the verifier's characters (RFC 7636 S256).
std::string pkce_challenge(std::string_view verifier);
std::string authorization_address(std::string_view auth_base, std::string_view client_id, std::string_view redirect_uri,
                                  const std::optional<std::string>& scopes, std::string_view challenge,
                                  std::string_view state);
// The decoded value of the first pair named `key` in a request's query.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

// The pages the browser is answered with.
std::string_view sign_in_success_page();
std::string_view sign_in_failure_page();
// The error of a sign-in whose forwarding page was asked for a second time.
std::string_view sign_in_page_asked_twice();

// A page that sends the browser on to `address` at once (the address
// escaped for an HTML attribute, no referrer sent on).
std::string forwarding_page(std::string_view address);
// The whole HTTP answer that forwards the browser to `address`: a 303
// redirect with that page, kept nowhere, sending no referrer.
std::string forwarding_answer(std::string_view address);

}  // namespace velko
