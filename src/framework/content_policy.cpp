#include "framework/content_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace velko {

namespace {

bool host_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '[' || c == ']' ||
         c == ':';
}

void append_sources(std::string& out, std::span<const std::string> addresses) {
  for (const std::string& address : addresses) {
    std::string origin = policy_origin(address);
    if (!origin.empty() && out.find(" " + origin) == std::string::npos) out += " " + origin;
  }
}

}  // namespace

std::string policy_origin(std::string_view address) {
  std::size_t colon = address.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme(address.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" && scheme != "velko") return {};
  std::string_view rest = address.substr(colon + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // A user part or any character a policy gives meaning to (blanks, quotes,
  // semicolons, commas) makes it no origin.
  if (host.empty() || !std::ranges::all_of(host, host_character)) return {};
  return scheme + "://" + std::string(host);
}

std::string page_content_policy(std::span<const std::string> connect, std::span<const std::string> images,
                                std::span<const std::string> frames, std::string_view nonce) {
  std::string script = "'self'";
  if (!nonce.empty() && std::ranges::all_of(nonce, [](unsigned char c) { return std::isalnum(c); }))
    script += fmt::format(" 'nonce-{}'", nonce);
  std::string image = "'self' data: blob:";
  append_sources(image, images);
  std::string connection = "'self' data: blob:";
  append_sources(connection, connect);
  std::string frame;
  append_sources(frame, frames);
  frame = frame.empty() ? "'none'" : frame.substr(1);
  return fmt::format(
      "default-src 'none'; script-src {}; style-src 'self' 'unsafe-inline'; img-src {}; media-src 'self' data: "
      "blob:; font-src 'self' data:; connect-src {}; frame-src {}; worker-src 'none'; object-src 'none'; "
      "base-uri 'none'; form-action 'none'",
      script, image, connection, frame);
}

std::string with_content_policy(std::string_view html, std::string_view policy) {
  std::string meta = fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", policy);
  std::string text(html);
  std::string lower = text;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::size_t head = lower.find("<head"); head != std::string::npos; head = lower.find("<head", head + 1)) {
    char after = head + 5 < lower.size() ? lower[head + 5] : '\0';
    if (after != '>' && !std::isspace(static_cast<unsigned char>(after))) continue;  // a <header>
    std::size_t end = lower.find('>', head);
    if (end != std::string::npos) return text.insert(end + 1, meta);
  }
  // No head written out: the meta element opens the document's head itself.
  std::size_t start = lower.find("<html");
  if (start != std::string::npos) {
    std::size_t end = lower.find('>', start);
    if (end != std::string::npos) return text.insert(end + 1, "<head>" + meta + "</head>");
  }
  std::size_t doctype = lower.find("<!doctype");
  std::size_t at = doctype == std::string::npos ? 0 : lower.find('>', doctype) + 1;
  return text.insert(at, meta);
}

}  // namespace velko
