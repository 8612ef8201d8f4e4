#pragma once
// The update feed's answers and the install step, apart from the network so
// they are tested without one. The feed is described in docs/update-feed.md.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "framework/app_context.hpp"
#include "framework/minisign.hpp"

namespace velko {

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;       // the release notes
  std::string url;        // where the package is downloaded
  std::string signature;  // base64 of the package's minisign signature file
  Record raw;             // the feed's answer as it came
};

Record to_json_record(const UpdateOffer& offer);

// The endpoint with "{{target}}", "{{arch}}" and "{{current_version}}" filled in.
std::string fill_update_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version);

// 204 means no update; 200 carries an offer, which counts only when its
// version is newer than the running one. Anything else is a failed check.
std::expected<std::optional<UpdateOffer>, std::string> read_update_answer(int http_status, std::string_view body,
                                                                          const SemanticVersion& current);

// What this build asks the feed for and installs: the platform and
// architecture of the endpoint, and the file name the package is signed
// under (the program's executable).
inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";
inline constexpr std::string_view kUpdatePackageFile = "tarvin";

// Verifies the downloaded package against the configured key before anything
// is replaced. Whoever answers for the feed could offer an older signed
// package as a new one, or another platform's, so all of it is taken from
// what is signed: the trusted comment must hold the words
// "target:<kUpdateTarget>", "arch:<kUpdateArch>", "file:<kUpdatePackageFile>"
// and "version:<offered version>" (the offered version without a leading
// "v"), that version newer than the running one.
std::expected<void, std::string> verify_update_package(std::string_view pubkey_base64, std::string_view package,
                                                       std::string_view signature_base64, std::string_view offered,
                                                       const SemanticVersion& current);

// The value a trusted comment gives `key` with a "<key>:<value>" word, if
// any; two words giving different values give none.
std::optional<std::string> signed_value(std::string_view trusted_comment, std::string_view key);

// Replaces the executable with the verified package in one rename, so the
// running version stays whole when anything fails.
std::expected<void, std::string> install_executable(const std::filesystem::path& executable, std::string_view package);

}  // namespace velko
