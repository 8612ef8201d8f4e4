/*
 * Takes an update from the feed's address to the replaced executable: the address is filled in,
 * the answer becomes an offer, the downloaded package is checked against its signature, and the
 * file is swapped. The functions share no state and the caller joins them in that order.
 * install_executable checks nothing about the bytes it gets, so verify_update_package has to
 * succeed first. The version is compared with the running one twice, first as the feed states it
 * and then as the signature does.
 */
#include "framework/update_feed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/text.hpp"

namespace velko {

namespace {

// The search resumes after the inserted text, so a value that contains the placeholder is not
// expanded again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Null counts as absent, which gives an empty text for an optional member. A value of another type
// throws even when the member is optional; read_update_answer turns the throw into its error.
std::string text_member(const Record& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) throw std::runtime_error(fmt::format("the update feed's answer has no `{}`", key));
    return {};
  }
  if (!it->is_string()) throw std::runtime_error(fmt::format("the update feed's `{}` is not a text", key));
  return it->get<std::string>();
}

}  // namespace

Record to_json_record(const UpdateOffer& offer) {
  Record record = Record::object();
  record["version"] = offer.version;
  record["currentVersion"] = offer.current_version;
  // An empty date or body goes out as null, not as an empty text.
  record["date"] = offer.date.empty() ? Record() : Record(offer.date);
  record["body"] = offer.body.empty() ? Record() : Record(offer.body);
  record["rawJson"] = offer.raw;
  return record;
}

// A placeholder the address does not use is no error. With target "linux" and arch "x86_64",
// "/{{target}}/{{arch}}" becomes "/linux/x86_64".
std::string fill_update_endpoint(std::string endpoint, std::string_view target, std::string_view arch,
                                 std::string_view current_version) {
  endpoint = replace_all(std::move(endpoint), "{{target}}", target);
  endpoint = replace_all(std::move(endpoint), "{{arch}}", arch);
  return replace_all(std::move(endpoint), "{{current_version}}", current_version);
}

// Has three outcomes: an offer, an empty optional when there is nothing newer, and an error when
// the answer cannot be used.
std::expected<std::optional<UpdateOffer>, std::string> read_update_answer(int http_status, std::string_view body,
                                                                          const SemanticVersion& current) {
  if (http_status == 204) return std::nullopt;
  if (http_status != 200) return std::unexpected(fmt::format("the update feed answered with status {}", http_status));
  auto root = parse_record(body);
  if (!root) return std::unexpected("the update feed's answer is not JSON: " + root.error());
  if (!root->is_object()) return std::unexpected(std::string("the update feed's answer is not an object"));
  try {
    UpdateOffer offer;
    offer.version = text_member(*root, "version", true);
    offer.url = text_member(*root, "url", true);
    offer.signature = text_member(*root, "signature", true);
    offer.date = text_member(*root, "pub_date", false);
    offer.body = text_member(*root, "notes", false);
    offer.current_version = current.text();
    offer.raw = *root;
    // The "v" is dropped only for the comparison; the offer keeps the feed's own text. With 1.2.0
    // running, "v1.2.0" gives no offer, and "v1.3.0" gives one whose version still reads "v1.3.0".
    std::string_view version_text = offer.version;
    if (version_text.starts_with('v')) version_text.remove_prefix(1);
    auto version = parse_semantic_version(version_text);
    if (!version) return std::unexpected(fmt::format("the update feed's version \"{}\" is not valid", offer.version));
    if (!(*version > current)) return std::nullopt;
    return offer;
  } catch (const std::exception& fault) {
    return std::unexpected(std::string(fault.what()));
  }
}

// Reads `key:value` words parted by blanks: from "arch:x86_64 version:1.3.0" the key "version"
// gives "1.3.0". A key repeated with the same value is accepted; with two different values the
// result is empty, as if the key were missing.
std::optional<std::string> signed_value(std::string_view trusted_comment, std::string_view key) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < trusted_comment.size()) {
    // For the last word the search finds nothing and the minimum gives the text's size; `start`
    // then passes the end and the loop stops.
    const std::size_t end = std::min(trusted_comment.find_first_of(" \t", start), trusted_comment.size());
    const std::string_view word = trusted_comment.substr(start, end - start);
    // The colon must follow the key directly, so "arch" does not match a word such as "archive:x".
    if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == ':') {
      const std::string_view value = word.substr(key.size() + 1);
      if (found && *found != value) return std::nullopt;
      found = std::string(value);
    }
    start = end + 1;
  }
  return found;
}

// The signature is verified before any word of its comment is used; only then do platform, file
// and version count.
std::expected<void, std::string> verify_update_package(std::string_view pubkey_base64, std::string_view package,
                                                       std::string_view signature_base64, std::string_view offered,
                                                       const SemanticVersion& current) {
  auto key = parse_minisign_public_key_base64(pubkey_base64);
  if (!key) return std::unexpected(key.error());
  auto signature_file = base64_decode(trim_blanks(signature_base64));
  if (!signature_file) return std::unexpected(std::string("malformed signature"));
  std::string_view signature(reinterpret_cast<const char*>(signature_file->data()), signature_file->size());
  auto trusted = verify_minisign(*key, package, signature);
  if (!trusted) return std::unexpected(std::move(trusted.error()));
  // A package signed for another platform, architecture or file would
  // replace the executable with something that cannot run here.
  const std::pair<std::string_view, std::string_view> bound[] = {
      {"target", kUpdateTarget}, {"arch", kUpdateArch}, {"file", kUpdatePackageFile}};
  for (const auto& [word, expected] : bound) {
    // A missing word gives an empty optional, which differs from any expected text, so it is
    // refused like a wrong one.
    if (signed_value(*trusted, word) != expected)
      return std::unexpected(fmt::format("the signature is not for {} \"{}\"", word, expected));
  }
  // Only the offered text loses its "v": "v1.3.0" matches a signed "1.3.0", while a signed
  // "v1.3.0" would be refused.
  if (offered.starts_with('v')) offered.remove_prefix(1);
  const auto named = signed_value(*trusted, "version");
  if (!named || *named != offered)
    return std::unexpected(fmt::format("the signature is for another version than the offered \"{}\"", offered));
  // Compared again on the signed text, so an older package with a valid signature is refused
  // whatever the feed's answer said.
  const auto version = parse_semantic_version(*named);
  if (!version || !(*version > current))
    return std::unexpected(fmt::format("the signed version \"{}\" is not newer than the running one", *named));
  return {};
}

// Writes a temporary file beside the executable, so the rename stays within one folder and
// replaces the path in a single step. Until then the old executable is untouched, and each handled
// failure removes the temporary.
std::expected<void, std::string> install_executable(const std::filesystem::path& executable, std::string_view package) {
  struct stat current {};
  // An existing executable passes its permission bits on to the new one; when there is none to
  // read, 0755 is used.
  mode_t mode = ::stat(executable.c_str(), &current) == 0 ? (current.st_mode & 07777) : mode_t{0755};
  // The new file gets its execute bits before the rename, so the path never
  // names a file that cannot be started.
  std::filesystem::path temporary = executable;
  temporary += fmt::format(".{}.update", ::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // The error number comes in as an argument because close and unlink may change errno before the
  // text is made.
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(code));
  };
  std::size_t done = 0;
  while (done < package.size()) {
    ssize_t wrote = ::write(fd, package.data() + done, package.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // A write may take only part of the bytes; the next one goes on from `done`.
    done += static_cast<std::size_t>(wrote);
  }
  // The bytes are flushed before the rename, so that after a crash the path should not name a file
  // whose content never reached the disk.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  if (::rename(temporary.c_str(), executable.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(code));
  }
  return {};
}

}  // namespace velko
