#pragma once
// The content policy every page of the program is served with: scripts only
// from the program's own origin (and, with the page's nonce, the inline
// scripts of a 3-D scene's frame, which inherits the policy); images, media
// and fonts from it, data: and blob:; connections only to the outside
// services the build names; no plug-ins, no base address, no form targets.
// A drawing or any other model-written markup that slips past the page's own
// care still cannot fetch from or report to anywhere else.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The origin ("scheme://host[:port]") of a base address, or empty when the
// text is not one a policy may name.
std::string policy_origin(std::string_view address);

// Where a page may take each kind of thing from: base addresses (only their
// origins are named; addresses that are no origin are left out) or the
// scheme source "https:". No frames: only documents the page writes itself.
struct PolicySources {
  std::vector<std::string> connect;
  std::vector<std::string> images;
  std::vector<std::string> media;
  std::vector<std::string> frames;
};

// The policy text with its places to fill ({nonce}, {images}, {media},
// {connect}, {frames}) and the pages that show pictures and samples from
// hosts of their own; config/page-policy.json, which the page tests read too.
struct PagePolicyRules {
  std::string policy;
  std::vector<std::string> outside_pictures;  // page paths, "/settings.html"
};
std::expected<PagePolicyRules, std::string> parse_page_policy_rules(std::string_view json);
// The build's rules (a broken file is a build fault: it throws).
const PagePolicyRules& page_policy_rules();

std::string page_content_policy(const PagePolicyRules& rules, const PolicySources& sources, std::string_view nonce);

// The HTML with the policy as a meta element at the very start of its head
// (before any script or sheet, so it governs them all).
std::string with_content_policy(std::string_view html, std::string_view policy);

// The build's outside services, as the pages reach them.
struct PageAddresses {
  std::vector<std::string> connect;  // the relay, the realtime voice API, the sign-in server
  std::vector<std::string> images;   // the relay (the pictures it generates)
  std::vector<std::string> media;    // the relay (its voices' samples)
};
PageAddresses page_addresses();

// What the page at `path` may take from where: the build's services, and for
// a page that shows outside pictures any https host and every service too.
PolicySources page_sources(const PagePolicyRules& rules, const PageAddresses& addresses, std::string_view path,
                           std::vector<std::string> frames);
std::string_view page_policy_data();

}  // namespace velko
