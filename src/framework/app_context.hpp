#pragma once
// The application context: the program's identity, the windows declared up
// front, the service configuration and the framework-command grants. Built
// once from the data in config/ before the first window exists; constant for
// the life of the process.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/window_layer.hpp"

namespace velko {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers after "-", empty when none
  std::string build;        // after "+", ignored when comparing

  std::string text() const;
  // Precedence as semantic versioning orders it: a pre-release sorts before
  // the release, identifiers compare numerically or by bytes.
  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the signer's two-line minisign public-key file
  std::string install_mode;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
  std::string dev_url;
  std::vector<std::string> icons;
  std::vector<WindowConfig> windows;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  std::vector<std::string> granted_windows;
  std::set<std::string, std::less<>> grants;  // "module|command"

  bool is_granted(std::string_view window, std::string_view module, std::string_view command) const;
  const WindowConfig* declared_window(std::string_view label) const;
};

// What the build fills into the context's placeholders.
struct BuildSettings {
  std::string update_base;    // "{{update_base}}"
  std::string update_pubkey;  // "{{update_pubkey}}"
};

// The build's own settings and the context data compiled into the program.
BuildSettings default_build_settings();
std::string_view embedded_context_data();

std::expected<AppContext, std::string> build_app_context(std::string_view data, const BuildSettings& settings);

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it; fails when the thread cannot be started or the builder fails.
std::expected<AppContext, std::string> build_app_context_on_own_thread(std::string_view data,
                                                                       const BuildSettings& settings);

}  // namespace velko
