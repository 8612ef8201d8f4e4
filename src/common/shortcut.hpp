#pragma once
// Shortcut texts: "+"-separated modifier words and one key, named by its
// W3C UI Events `code` value, last ("ctrl+shift+KeyA", "F5").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velko {

enum Modifier : std::uint8_t {
  kModCtrl = 1 << 0,
  kModAlt = 1 << 1,
  kModShift = 1 << 2,
  kModSuper = 1 << 3,
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // a set of `Modifier` bits
  std::string code;            // canonical W3C code value: "KeyA", "Digit1", "Space", "F5"

  bool operator==(const Shortcut&) const = default;
  // "ctrl+alt+shift+super+Code", modifiers in that order.
  std::string text() const;
};

// Tokens are trimmed of blanks and compared without regard to case. Fails on
// a text without a key, an empty token, an unknown token or a token after the key.
std::optional<Shortcut> parse_shortcut(std::string_view text);

// The key classes a modifier-only combination names.
struct ModifierClasses {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  bool operator==(const ModifierClasses&) const = default;
};

// A modifier-only combination: two or more "+"-separated words, each
// compared without regard to ASCII case and untrimmed: "ctrl" or "control",
// "alt" or "option", "shift", "meta", "super", "cmd" or "command". None for
// any other text.
std::optional<ModifierClasses> parse_modifier_combo(std::string_view text);
bool is_modifier_only_combo(std::string_view text);

// The canonical code for a key token, or nothing when it names no key.
std::optional<std::string> canonical_key_code(std::string_view token);

}  // namespace velko
