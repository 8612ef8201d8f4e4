/*
 * Builds the Content-Security-Policy text for a page and writes it into the page's HTML. Rules
 * parsed from JSON give a template and a list of page paths; page_sources picks the addresses for
 * one path, page_content_policy reduces them to origins and fills the template, and
 * with_content_policy inserts the result as a meta element. Addresses pass through policy_origin
 * on the way into the text, so one that is no plain origin is dropped instead of breaking the
 * policy's syntax.
 */
#include "framework/content_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/json.hpp"

namespace velko {

namespace {

// Brackets and colons are let through for IPv6 hosts and ports, as in "[::1]:8080".
bool host_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '[' || c == ']' ||
         c == ':';
}

constexpr std::string_view kAnyHttps = "https:";

// Every source is written with a blank before it, so the result is either empty or starts with
// one. The search for duplicates puts blanks on both sides, so a source that is merely the
// beginning of a longer one is not taken for a repeat.
std::string source_list(std::span<const std::string> addresses) {
  std::string out;
  for (const std::string& address : addresses) {
    std::string source = address == kAnyHttps ? std::string(kAnyHttps) : policy_origin(address);
    if (!source.empty() && (out + " ").find(" " + source + " ") == std::string::npos) out += " " + source;
  }
  return out;
}

// The search resumes after the inserted value, so a place name inside a value is not filled again
// by the same call and the loop ends.
void fill(std::string& text, std::string_view place, std::string_view value) {
  for (std::size_t at = text.find(place); at != std::string::npos; at = text.find(place, at + value.size()))
    text.replace(at, place.size(), value);
}

}  // namespace

// Cuts the address at the first "/", "?" or "#" after the scheme, so host:8443/v1 keeps host:8443.
// The scheme is lower-cased and must be one of the five listed; the host keeps its case.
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

// `policy` is required and `outsidePictures` may be absent, but a single entry there that is no
// text fails the whole parse.
std::expected<PagePolicyRules, std::string> parse_page_policy_rules(std::string_view json) {
  auto root = parse_record(json);
  if (!root) return std::unexpected(root.error());
  if (!root->is_object()) return std::unexpected(std::string("page policy: not an object"));
  auto policy = root->find("policy");
  auto outside = root->find("outsidePictures");
  if (policy == root->end() || !policy->is_string())
    return std::unexpected(std::string("page policy: `policy` is not a text"));
  PagePolicyRules rules{policy->get<std::string>(), {}};
  if (outside != root->end()) {
    if (!outside->is_array()) return std::unexpected(std::string("page policy: `outsidePictures` is not a list"));
    for (const Record& page : *outside) {
      if (!page.is_string()) return std::unexpected(std::string("page policy: a page is not a text"));
      rules.outside_pictures.push_back(page.get<std::string>());
    }
  }
  return rules;
}

// Parsed once, on the first call, and shared from then on. If parsing throws, the static stays
// unset and the next call tries again.
const PagePolicyRules& page_policy_rules() {
  static const PagePolicyRules rules = [] {
    auto parsed = parse_page_policy_rules(page_policy_data());
    if (!parsed) throw std::runtime_error(parsed.error());
    return std::move(*parsed);
  }();
  return rules;
}

std::string page_content_policy(const PagePolicyRules& rules, const PolicySources& sources, std::string_view nonce) {
  std::string script;
  // A nonce with anything but letters and digits is left out entirely, since a quote or blank in
  // it would change the policy's meaning. The leading blank matches what source_list produces.
  if (!nonce.empty() && std::ranges::all_of(nonce, [](unsigned char c) { return std::isalnum(c); }))
    script = fmt::format(" 'nonce-{}'", nonce);
  std::string frames = source_list(sources.frames);
  std::string text = rules.policy;
  fill(text, "{nonce}", script);
  fill(text, "{images}", source_list(sources.images));
  fill(text, "{media}", source_list(sources.media));
  fill(text, "{connect}", source_list(sources.connect));
  // 'none' has meaning only when it stands alone, so this place holds the entire list of sources
  // and the leading blank is cut off.
  fill(text, "{frames}", frames.empty() ? "'none'" : std::string_view(frames).substr(1));
  return text;
}

PolicySources page_sources(const PagePolicyRules& rules, const PageAddresses& addresses, std::string_view path,
                           std::vector<std::string> frames) {
  PolicySources sources{addresses.connect, addresses.images, addresses.media, std::move(frames)};
  // The path must match a listed one exactly, including case and the leading slash.
  if (std::ranges::find(rules.outside_pictures, path) != rules.outside_pictures.end()) {
    for (auto* kind : {&sources.images, &sources.media}) {
      // Pictures come over http(s) only: the sockets' addresses stay out.
      for (const std::string& address : addresses.connect)
        if (policy_origin(address).starts_with("http")) kind->push_back(address);
      kind->emplace_back(kAnyHttps);
    }
  }
  return sources;
}

// The policy goes into a double-quoted attribute as it stands, so it must not contain a double
// quote.
std::string with_content_policy(std::string_view html, std::string_view policy) {
  std::string meta = fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", policy);
  std::string text(html);
  // The search runs on a lower-cased copy of equal length, so a position found there is valid in
  // `text`, whose own case is kept.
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
  // The meta element goes after the doctype, because markup before it would put browsers in quirks
  // mode. With no closing ">" find() gives npos, and adding 1 wraps to 0, the start of the text.
  std::size_t at = doctype == std::string::npos ? 0 : lower.find('>', doctype) + 1;
  return text.insert(at, meta);
}

}  // namespace velko
