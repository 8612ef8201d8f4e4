/*
 * Turns shortcut texts into values and back. Both parsers walk the text from one "+" to the next,
 * but with separate word tables: parse_shortcut gathers modifier bits and one final key resolved
 * by canonical_key_code, while parse_modifier_combo sets class flags and takes no key. Case and
 * aliases are resolved while parsing, so different spellings of one shortcut compare equal, and
 * Shortcut::text writes them in one form.
 */
#include "common/shortcut.hpp"

#include <array>
#include <vector>

#include "common/text.hpp"

namespace velko {
namespace {

// The global-shortcut service's own modifier words: it trims them, knows no
// "meta" and reads the "cmdorctrl" family as Ctrl, so they differ from the
// words of modifier-only combinations (`parse_modifier_combo`).
std::optional<std::uint8_t> modifier_of(std::string_view token) {
  static constexpr std::pair<std::string_view, std::uint8_t> kWords[] = {
      {"ctrl", kModCtrl},         {"control", kModCtrl},       {"alt", kModAlt},
      {"option", kModAlt},        {"shift", kModShift},        {"super", kModSuper},
      {"cmd", kModSuper},         {"command", kModSuper},      {"cmdorctrl", kModCtrl},
      {"cmdorcontrol", kModCtrl}, {"commandorctrl", kModCtrl}, {"commandorcontrol", kModCtrl},
  };
  for (const auto& [word, bit] : kWords) {
    if (equals_ignoring_ascii_case(token, word)) return bit;
  }
  return std::nullopt;
}

// Built by appending rather than with operator+, which g++ 12 misreads at -O3
// as an overlapping copy.
std::string with_suffix(const char* prefix, char last) {
  std::string code(prefix);
  code.push_back(last);
  return code;
}

// The list is built on the first call and kept afterwards; C++ makes the initialization of a local
// static safe between threads. The spelling here is what lookups return, so it is the canonical
// one.
const std::vector<std::string>& key_codes() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> list;
    for (char c = 'A'; c <= 'Z'; ++c) list.push_back(with_suffix("Key", c));
    for (char c = '0'; c <= '9'; ++c) list.push_back(with_suffix("Digit", c));
    for (char c = '0'; c <= '9'; ++c) list.push_back(with_suffix("Numpad", c));
    for (int f = 1; f <= 24; ++f) {
      std::string code("F");
      code.append(std::to_string(f));
      list.push_back(std::move(code));
    }
    for (const char* name : {"Space",
                             "Enter",
                             "Tab",
                             "Escape",
                             "Backspace",
                             "Delete",
                             "Insert",
                             "Home",
                             "End",
                             "PageUp",
                             "PageDown",
                             "ArrowUp",
                             "ArrowDown",
                             "ArrowLeft",
                             "ArrowRight",
                             "Minus",
                             "Equal",
                             "BracketLeft",
                             "BracketRight",
                             "Backslash",
                             "Semicolon",
                             "Quote",
                             "Backquote",
                             "Comma",
                             "Period",
                             "Slash",
                             "IntlBackslash",
                             "CapsLock",
                             "NumLock",
                             "ScrollLock",
                             "PrintScreen",
                             "Pause",
                             "ContextMenu",
                             "NumpadAdd",
                             "NumpadSubtract",
                             "NumpadMultiply",
                             "NumpadDivide",
                             "NumpadDecimal",
                             "NumpadEnter",
                             "NumpadEqual",
                             "AudioVolumeUp",
                             "AudioVolumeDown",
                             "AudioVolumeMute",
                             "MediaPlayPause",
                             "MediaStop",
                             "MediaTrackNext",
                             "MediaTrackPrevious"}) {
      list.emplace_back(name);
    }
    return list;
  }();
  return codes;
}

}  // namespace

// Full codes are tried first, then single characters, then the short names: "keya" matches the
// list and "a" the one-character rule, and both give "KeyA". Nothing is trimmed here, so callers
// pass a token without blanks.
std::optional<std::string> canonical_key_code(std::string_view token) {
  for (const auto& code : key_codes()) {
    if (equals_ignoring_ascii_case(token, code)) return code;
  }
  // Aliases: a bare letter or digit, and the usual short names.
  if (token.size() == 1) {
    const char c = token[0];
    if (c >= 'a' && c <= 'z') return with_suffix("Key", static_cast<char>(c - 'a' + 'A'));
    if (c >= 'A' && c <= 'Z') return with_suffix("Key", c);
    if (c >= '0' && c <= '9') return with_suffix("Digit", c);
  }
  // parse_shortcut splits on "+", so that character can never arrive as a key token; the word
  // "plus" stands in for it and gives the code "Equal".
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"esc", "Escape"},     {"return", "Enter"},     {"up", "ArrowUp"},           {"down", "ArrowDown"},
      {"left", "ArrowLeft"}, {"right", "ArrowRight"}, {"del", "Delete"},           {"ins", "Insert"},
      {"pgup", "PageUp"},    {"pgdown", "PageDown"},  {"printscr", "PrintScreen"}, {"plus", "Equal"},
  };
  for (const auto& [alias, code] : kAliases) {
    if (equals_ignoring_ascii_case(token, alias)) return std::string(code);
  }
  return std::nullopt;
}

// "Ctrl + shift+a" gives the tokens "Ctrl", "shift" and "a": the modifiers become 1 | 4 = 5 and
// the code "KeyA". A repeated modifier sets the same bit again, so "ctrl+ctrl+a" equals "ctrl+a".
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view token =
        trim_blanks(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // The empty token covers an empty text and a leading, trailing or doubled "+". The have_key
    // test keeps the key last: "a+ctrl" fails on its second token.
    if (token.empty() || have_key) return std::nullopt;
    if (auto bit = modifier_of(token)) {
      shortcut.modifiers = static_cast<std::uint8_t>(shortcut.modifiers | *bit);
    } else if (auto code = canonical_key_code(token)) {
      shortcut.code = std::move(*code);
      have_key = true;
    } else {
      return std::nullopt;
    }
    // The break comes after the token is handled, because the last token has no "+" behind it.
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // A text of modifiers alone, such as "ctrl+shift", ends here; parse_modifier_combo is the one
  // that accepts it.
  if (!have_key) return std::nullopt;
  return shortcut;
}

// Parts are compared as they stand, so "ctrl + alt" fails on "ctrl " with its blank, while
// parse_shortcut would trim it. The words also differ: "meta" is known here but not there, and
// "cmdorctrl" the other way round.
std::optional<ModifierClasses> parse_modifier_combo(std::string_view text) {
  // Each word points to the flag it sets, which lets several words share one class.
  static constexpr std::pair<std::string_view, bool ModifierClasses::*> kWords[] = {
      {"ctrl", &ModifierClasses::ctrl},  {"control", &ModifierClasses::ctrl}, {"alt", &ModifierClasses::alt},
      {"option", &ModifierClasses::alt}, {"shift", &ModifierClasses::shift},  {"meta", &ModifierClasses::meta},
      {"super", &ModifierClasses::meta}, {"cmd", &ModifierClasses::meta},     {"command", &ModifierClasses::meta},
  };
  ModifierClasses named;
  std::size_t parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    bool known = false;
    for (const auto& [word, member] : kWords) {
      if (!known && equals_ignoring_ascii_case(part, word)) {
        named.*member = true;
        known = true;
      }
    }
    if (!known) return std::nullopt;
    ++parts;
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Words are counted, not distinct classes: "ctrl+control" has two parts and passes with only
  // ctrl set, while "ctrl" alone fails.
  if (parts < 2) return std::nullopt;
  return named;
}

bool is_modifier_only_combo(std::string_view text) { return parse_modifier_combo(text).has_value(); }

// Modifiers 5 with "KeyA" give "ctrl+shift+KeyA", and no modifiers give the bare code.
// parse_shortcut knows each word written here, so a canonical code reads back as an equal
// Shortcut.
std::string Shortcut::text() const {
  std::string out;
  if (modifiers & kModCtrl) out += "ctrl+";
  if (modifiers & kModAlt) out += "alt+";
  if (modifiers & kModShift) out += "shift+";
  if (modifiers & kModSuper) out += "super+";
  return out + code;
}

}  // namespace velko
