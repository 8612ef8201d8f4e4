#pragma once
// The content policy every page of the program is served with: scripts only
// from the program's own origin (and, with the page's nonce, the inline
// scripts of a 3-D scene's frame, which inherits the policy); images, media
// and fonts from it, data: and blob:; connections only to the outside
// services the build names; no plug-ins, no base address, no form targets.
// A drawing or any other model-written markup that slips past the page's own
// care still cannot fetch from or report to anywhere else.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The origin ("scheme://host[:port]") of a base address, or empty when the
// text is not one a policy may name.
std::string policy_origin(std::string_view address);

// `connect` holds the base addresses pages talk to; `images` those whose
// pictures pages show; `frames` the origins pages may frame (none: only
// documents they write themselves). Addresses that are no origin are left out.
std::string page_content_policy(std::span<const std::string> connect, std::span<const std::string> images,
                                std::span<const std::string> frames, std::string_view nonce);

// The HTML with the policy as a meta element at the very start of its head
// (before any script or sheet, so it governs them all).
std::string with_content_policy(std::string_view html, std::string_view policy);

// The build's outside services, as the pages reach them.
struct PageAddresses {
  std::vector<std::string> connect;  // the relay, the realtime voice API, the sign-in server
  std::vector<std::string> images;   // the relay (the pictures it generates)
};
PageAddresses page_addresses();

}  // namespace velko
