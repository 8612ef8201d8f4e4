/*
 * Builds the application's configuration from a JSON text plus build-time settings, and answers
 * later questions about it: which version is newer, which window may call which command, how a
 * named window was declared. The private readers throw at the first field that is absent, mistyped
 * or unacceptable, and build_app_context turns that exception into an error text, so a caller gets
 * a complete context or none. The own-thread variant does the same work on a thread with a stack
 * size set here. Version parsing and ordering share the splitting and digit helpers at the top.
 */
#include "framework/app_context.hpp"

#include <pthread.h>

#include <fmt/format.h>
#include <charconv>
#include <cstring>
#include <exception>

#include "common/json.hpp"
#include "common/text.hpp"
#include "framework/minisign.hpp"

namespace velko {

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Gives nothing for an empty text, a sign, a leading zero or a value beyond 64 bits: "0" is 0, but
// "01" is refused. The port check relies on this as much as the version parser does.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Checks a dot-separated list such as "rc.1". An empty piece fails the whole list, so "a..b" and
// "a." are both refused. With the flag set, "007" is refused while "007a" passes, because only
// all-digit pieces count as numbers.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos)
      return false;
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Empty pieces are kept, so the result has at least one element and "1.2." gives three, the last
// one empty. The pieces are views into `text`, whose characters must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not expanded again. `from` must not be empty, since an empty text is found at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Reads a context field, naming the field in the error so a broken constant
// is found at once.
template <class T>
T field(const Record& object, const char* key, const char* where) {
  auto it = object.find(key);
  if (it == object.end()) throw std::runtime_error(fmt::format("{}: missing `{}`", where, key));
  try {
    return it->get<T>();
  } catch (const std::exception&) {
    throw std::runtime_error(fmt::format("{}: `{}` has the wrong type", where, key));
  }
}

template <class T>
T field_or(const Record& object, const char* key, T fallback, const char* where) {
  // Only an absent key gives the fallback. A key that is present with the wrong type still throws,
  // so a mistyped option is not silently replaced by its default.
  if (!object.contains(key)) return fallback;
  return field<T>(object, key, where);
}

// Optional keys fall back to the value a fresh WindowConfig already holds, which keeps those
// defaults in one place. Only the label and the URL are required, plus the title's own fallback of
// an empty text.
WindowConfig window_from(const Record& w) {
  const char* where = "window";
  WindowConfig c;
  c.label = field<std::string>(w, "label", where);
  c.url = field<std::string>(w, "url", where);
  c.title = field_or<std::string>(w, "title", "", where);
  c.width = field_or<double>(w, "width", c.width, where);
  c.height = field_or<double>(w, "height", c.height, where);
  if (w.contains("minWidth")) c.min_width = field<double>(w, "minWidth", where);
  if (w.contains("minHeight")) c.min_height = field<double>(w, "minHeight", where);
  c.transparent = field_or<bool>(w, "transparent", c.transparent, where);
  c.decorations = field_or<bool>(w, "decorations", c.decorations, where);
  c.always_on_top = field_or<bool>(w, "alwaysOnTop", c.always_on_top, where);
  c.skip_taskbar = field_or<bool>(w, "skipTaskbar", c.skip_taskbar, where);
  c.resizable = field_or<bool>(w, "resizable", c.resizable, where);
  c.shadow = field_or<bool>(w, "shadow", c.shadow, where);
  c.focus = field_or<bool>(w, "focus", c.focus, where);
  c.visible = field_or<bool>(w, "visible", c.visible, where);
  c.create = field_or<bool>(w, "create", c.create, where);
  c.drag_drop_enabled = field_or<bool>(w, "dragDropEnabled", c.drag_drop_enabled, where);
  c.content_protected = field_or<bool>(w, "contentProtected", c.content_protected, where);
  c.center = field_or<bool>(w, "center", c.center, where);
  if (c.label.empty()) throw std::runtime_error("window: empty label");
  // Stated as a negation so that a NaN, for which each comparison is false, would be refused along
  // with zero and negative sizes.
  if (!(c.width > 0 && c.height > 0)) throw std::runtime_error(fmt::format("window {}: bad size", c.label));
  return c;
}

// A development address is an http URL on the loopback interface.
bool valid_dev_url(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!url.starts_with(host)) continue;
    std::string_view rest = url.substr(host.size());
    std::size_t slash = rest.find('/');
    std::string_view port = rest.substr(0, slash);
    auto number = numeric_part(port);
    return number && *number > 0 && *number < 65536;
  }
  return false;
}

// Fields are read in a fixed order and the first fault throws, so the error names one problem even
// when there are several. The partly filled context is then discarded.
AppContext context_from(const Record& root, const BuildSettings& settings) {
  AppContext context;
  context.product_name = field<std::string>(root, "productName", "context");
  context.version_text = field<std::string>(root, "version", "context");
  auto version = parse_semantic_version(context.version_text);
  if (!version)
    throw std::runtime_error(fmt::format("context: version \"{}\" is not a semantic version", context.version_text));
  context.version = *version;
  context.identifier = field<std::string>(root, "identifier", "context");
  context.package_name = field<std::string>(field<Record>(root, "package", "context"), "name", "package");

  const Record build = field<Record>(root, "build", "context");
  context.dev_url = field<std::string>(build, "devUrl", "build");
  if (!valid_dev_url(context.dev_url))
    throw std::runtime_error(fmt::format("build: devUrl \"{}\" is not a loopback address", context.dev_url));
  context.icons = field<std::vector<std::string>>(field<Record>(root, "bundle", "context"), "icon", "bundle");

  const Record app = field<Record>(root, "app", "context");
  const Record windows = field<Record>(app, "windows", "app");
  if (!windows.is_array()) throw std::runtime_error("app: `windows` is not a list");
  for (std::size_t i = 0; i < windows.size(); ++i) context.windows.push_back(window_from(windows[i]));

  const Record plugins = field<Record>(root, "plugins", "context");
  context.deep_link_schemes = field<std::vector<std::string>>(
      field<Record>(field<Record>(plugins, "deep-link", "plugins"), "desktop", "deep-link"), "schemes", "deep-link");
  const Record updater = field<Record>(plugins, "updater", "plugins");
  // The marker is replaced inside each endpoint, so an address may carry more text around it;
  // endpoints without the marker are kept as they are.
  for (std::string endpoint : field<std::vector<std::string>>(updater, "endpoints", "updater"))
    context.updater.endpoints.push_back(replace_all(std::move(endpoint), "{{update_base}}", settings.update_base));
  context.updater.pubkey =
      replace_all(field<std::string>(updater, "pubkey", "updater"), "{{update_pubkey}}", settings.update_pubkey);
  context.updater.install_mode =
      field<std::string>(field<Record>(updater, "windows", "updater"), "installMode", "updater");
  if (context.updater.endpoints.empty()) throw std::runtime_error("updater: no endpoint");
  // The key is parsed after its marker was filled in, and only to prove that it can be read: the
  // context keeps the text, not the parsed key. A bad key thus stops the build of the context
  // instead of surfacing at a later use.
  if (auto key = parse_minisign_public_key_base64(context.updater.pubkey); !key)
    throw std::runtime_error("updater: " + key.error());

  const Record capability = field<Record>(root, "app_capability", "context");
  context.granted_windows = field<std::vector<std::string>>(capability, "windows", "app_capability");
  const Record permissions = field<Record>(capability, "permissions", "app_capability");
  if (!permissions.is_object()) throw std::runtime_error("app_capability: `permissions` is not an object");
  // Each grant is stored as the permission's key, "|" and the command, so key "fs" with command
  // "read" becomes "fs|read". is_granted builds its lookup text in the same form; the two must
  // change together.
  for (auto it = permissions.begin(); it != permissions.end(); ++it)
    for (const std::string& command : it.value().get<std::vector<std::string>>())
      context.grants.insert(it.key() + "|" + command);
  return context;
}

// Carries the arguments in and the result out of the thread. The view and the pointer are
// borrowed, which holds because the starting function joins the thread before it returns.
struct ThreadJob {
  std::string_view data;
  const BuildSettings* settings;
  std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* run_job(void* argument) {
  auto* job = static_cast<ThreadJob*>(argument);
  job->result = build_app_context(job->data, *job->settings);
  return nullptr;
}

}  // namespace

std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

// Build metadata takes no part, so 1.0.0+a and 1.0.0+b are equivalent in this order.
std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch); c != 0) return c;
  // Having no pre-release ranks higher, as false orders before true: 1.0.0-rc.1 is below 1.0.0.
  // Two versions without one are equal here.
  if (pre_release.empty() || other.pre_release.empty()) return pre_release.empty() <=> other.pre_release.empty();
  auto mine = split_dots(pre_release);
  auto theirs = split_dots(other.pre_release);
  for (std::size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
    bool a_num = all_digits(mine[i]);
    bool b_num = all_digits(theirs[i]);
    if (a_num && b_num) {
      // Comparing length first and then characters orders numbers of any length without converting
      // them, so none can overflow: "9" is below "10" because 1 digit is fewer than 2. It depends
      // on the parser having refused leading zeros.
      if (auto c = mine[i].size() <=> theirs[i].size(); c != 0) return c;  // no leading zeros
      if (auto c = mine[i] <=> theirs[i]; c != 0) return c;
    } else if (a_num != b_num) {
      // A numeric piece ranks below one with letters or hyphens, so 1.0.0-1 comes before
      // 1.0.0-alpha.
      return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = mine[i] <=> theirs[i]; c != 0) {
      return c;
    }
  }
  // All shared pieces were equal, so the shorter list is lower: "alpha" comes before "alpha.1".
  return mine.size() <=> theirs.size();
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off before looking for a hyphen, because it may contain hyphens itself:
  // in "1.2.3+a-b" the text after "+" is all build, and there is no pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto parts = split_dots(text);
  if (parts.size() != 3) return std::nullopt;
  auto major = numeric_part(parts[0]);
  auto minor = numeric_part(parts[1]);
  auto patch = numeric_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Both conditions must hold, and the grants are not kept per window: every listed window has the
// same set. Labels are compared exactly, so a "*" in the list would match only a window with that
// label.
bool AppContext::is_granted(std::string_view window, std::string_view module, std::string_view command) const {
  bool window_listed = false;
  for (const auto& label : granted_windows) window_listed = window_listed || label == window;
  return window_listed && grants.contains(fmt::format("{}|{}", module, command));
}

// The pointer leads into this context's own window list, so it must not be used after the list
// changes or the context is gone. An undeclared label gives null.
const WindowConfig* AppContext::declared_window(std::string_view label) const {
  for (const auto& window : windows)
    if (window.label == label) return &window;
  return nullptr;
}

std::expected<AppContext, std::string> build_app_context(std::string_view data, const BuildSettings& settings) {
  // Duplicate keys are refused so that one value cannot quietly stand in for another of the same
  // name.
  auto root = parse_record(data, JsonReadOptions{.reject_duplicate_keys = true});
  if (!root) return std::unexpected("context: " + root.error());
  try {
    return context_from(*root, settings);
  } catch (const std::exception& fault) {
    return std::unexpected(std::string(fault.what()));
  }
}

std::expected<AppContext, std::string> build_app_context_on_own_thread(std::string_view data,
                                                                       const BuildSettings& settings) {
  // The job lives on this function's stack, so every path after a successful start must join
  // before returning.
  ThreadJob job{data, &settings};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::unexpected(std::string("cannot start the context thread"));
  pthread_attr_setstacksize(&attributes, std::size_t{8} * 1024 * 1024);
  pthread_t thread;
  int started = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error code instead of setting errno, so the returned value is what
  // gets described.
  if (started != 0) return std::unexpected(fmt::format("cannot start the context thread: {}", std::strerror(started)));
  // The join also makes the thread's write to the result visible here; reading it earlier would be
  // a data race.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace velko
