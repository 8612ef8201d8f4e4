/*
 * Splits Windows path text into a prefix, a rooted flag and names, and builds joins and
 * comparisons on those parts. join, starts_with and has_parent_component go through parse_path, so
 * a change to what counts as a prefix alters all three. compose_user_path trims the user's text,
 * returns it at once when absolute, and otherwise tries a folder alias before joining onto home.
 * It learns about the disk only through the callbacks it is given.
 */
#include "files/windows_paths.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "common/white_space.hpp"

namespace velko::windows {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_drive(std::string_view t) {
  return t.size() >= 2 && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')) && t[1] == ':';
}

// Takes `count` separator-delimited names off the front of `text`.
std::string take_names(std::string_view& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    while (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !is_separator(text[end])) ++end;
    // Each name gets a "\" before it, whichever separator was read: "server/share/x" with a count
    // of 2 gives "\server\share" and leaves "/x" in the text.
    out += "\\";
    out += text.substr(0, end);
    text.remove_prefix(end);
  }
  return out;
}

bool same_prefix(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Drive letters (the one letter before ":") compare without case; the rest exactly.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool drive_letter = i + 1 < a.size() && a[i + 1] == ':';
    if (drive_letter ? ascii_lower(a.substr(i, 1)) != ascii_lower(b.substr(i, 1)) : a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

PathParts parse_path(std::string_view text) {
  PathParts parts;
  // This test must come before the plain UNC one, since "\\?\C:\a" also begins with two separators
  // and would be read as server "?" with share "C:".
  if (text.size() >= 4 && is_separator(text[0]) && is_separator(text[1]) && (text[2] == '?' || text[2] == '.') &&
      is_separator(text[3])) {
    const char kind = text[2];
    text.remove_prefix(4);
    if (kind == '?' && is_drive(text)) {
      // The prefix is rebuilt with backslashes, so "//?/C:/a" and "\\?\C:\a" yield equal prefixes
      // for same_prefix.
      parts.prefix = std::string("\\\\?\\") + std::string(text.substr(0, 2));
      text.remove_prefix(2);
    } else if (kind == '?' && text.size() >= 3 && equals_ignoring_ascii_case(text.substr(0, 3), "UNC")) {
      text.remove_prefix(3);
      parts.prefix = "\\\\?\\UNC" + take_names(text, 2);
    } else {
      parts.prefix = std::string("\\\\") + kind + take_names(text, 1).substr(0);
    }
  } else if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    text.remove_prefix(2);
    parts.prefix = "\\" + take_names(text, 2);
  } else if (is_drive(text)) {
    parts.prefix = std::string(text.substr(0, 2));
    text.remove_prefix(2);
  }
  parts.rooted = !text.empty() && is_separator(text.front());
  // A share or device prefix is rooted even with nothing after it, so "\\server\share" and
  // "\\server\share\" parse alike. "C:a" stays unrooted.
  if (!parts.prefix.empty() && parts.prefix.front() == '\\') parts.rooted = true;
  while (!text.empty()) {
    while (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !is_separator(text[end])) ++end;
    // Doubled separators leave no empty names. ".." is kept, because has_parent_component looks
    // for it here.
    if (end > 0 && text.substr(0, end) != ".") parts.names.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return parts;
}

bool is_absolute(std::string_view text) {
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) return true;
  // "C:a" and "\a" are not absolute: the first lacks the separator after the drive, the second
  // lacks the drive.
  return is_drive(text) && text.size() >= 3 && is_separator(text[2]);
}

std::string join(std::string_view base, std::string_view rest) {
  const PathParts tail = parse_path(rest);
  if (!tail.prefix.empty()) return std::string(rest);
  // join("C:\home", "\tmp") gives "C:\tmp".
  if (!rest.empty() && is_separator(rest.front())) return parse_path(base).prefix + std::string(rest);
  std::string out(base);
  if (!out.empty() && !is_separator(out.back())) out.push_back('\\');
  out += rest;
  return out;
}

bool starts_with(std::string_view path, std::string_view prefix) {
  const PathParts whole = parse_path(path);
  const PathParts head = parse_path(prefix);
  if (!same_prefix(whole.prefix, head.prefix) || whole.rooted != head.rooted) return false;
  if (head.names.size() > whole.names.size()) return false;
  // Whole names are compared, so "C:\ab" does not start with "C:\a". Case counts and ".." is not
  // resolved: "C:\a\..\b" does start with "C:\a".
  for (std::size_t i = 0; i < head.names.size(); ++i) {
    if (whole.names[i] != head.names[i]) return false;
  }
  return true;
}

bool has_parent_component(std::string_view path) {
  for (const auto& name : parse_path(path).names) {
    if (name == "..") return true;
  }
  return false;
}

std::string compose_user_path(std::string_view text, std::string_view home,
                              const std::function<std::optional<std::string>(KnownFolder)>& lookup,
                              const std::function<bool(const std::string&)>& exists) {
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.size() >= 2 && text[0] == '~' && is_separator(text[1])) text.remove_prefix(2);
  if (is_absolute(text)) return std::string(text);
  std::size_t separator = 0;
  while (separator < text.size() && !is_separator(text[separator])) ++separator;
  const std::string_view first = text.substr(0, separator);
  const std::string_view rest = separator < text.size() ? text.substr(separator + 1) : std::string_view{};
  // With no "documentos" in home and a lookup answering "D:\Docs", "documentos\x" becomes
  // "D:\Docs\x". If the lookup has no folder, the text falls through to the join onto home.
  if (auto alias = folder_alias(to_lower_unicode(first)); alias && !exists(join(home, first))) {
    if (auto folder = lookup(*alias)) return rest.empty() ? *folder : join(*folder, rest);
  }
  return join(home, text);
}

std::string display_form(std::string_view path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  // Only the drive and UNC forms are shortened; another verbatim path keeps its prefix, as the
  // rest alone would not be an absolute path.
  if (path.starts_with("\\\\?\\") && is_drive(path.substr(4))) return std::string(path.substr(4));
  return std::string(path);
}

std::string explorer_folder_argument(std::string_view canonical) {
  if (canonical.starts_with("\\\\?\\")) canonical.remove_prefix(4);
  std::string out(canonical);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace velko::windows
