/*
 * Table tests for the two readers of shortcut text: parse_shortcut, compared through the canonical
 * text() of its result, and is_modifier_only_combo, which answers yes or no. A null expectation in
 * the first table means the text must be refused.
 */
#include <gtest/gtest.h>

#include "common/shortcut.hpp"

namespace velko {
namespace {

TEST(Shortcut, ParsingTable) {
  struct Case {
    const char* text;
    const char* parsed;  // canonical text, or null when it does not parse
  };
  const Case cases[] = {
      {"ctrl+shift+KeyA", "ctrl+shift+KeyA"},
      {"CTRL+SHIFT+SPACE", "ctrl+shift+Space"},
      {"ctrl + KeyK", "ctrl+KeyK"},
      {"F5", "F5"},
      {"cmdorctrl+option+digit1", "ctrl+alt+Digit1"},
      {"super+a", "super+KeyA"},
      {"control+Esc", "ctrl+Escape"},
      {"ctrl+alt", nullptr},
      {"ctrl+", nullptr},
      {"+KeyA", nullptr},
      {"ctrl+KeyA+shift", nullptr},
      {"KeyA+KeyB", nullptr},
      {"ctrl+Nope", nullptr},
      {"", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    auto shortcut = parse_shortcut(c.text);
    if (c.parsed == nullptr) {
      EXPECT_FALSE(shortcut) << c.text;
    } else {
      ASSERT_TRUE(shortcut) << c.text;
      EXPECT_EQ(shortcut->text(), c.parsed);
    }
  }
}

// Stricter than parsing: spaces around the plus and the cmdorctrl alias are refused here. One
// modifier is not enough, yet ctrl+ctrl passes, so parts are counted without looking for
// duplicates.
TEST(Shortcut, ModifierOnlyTable) {
  const std::pair<const char*, bool> cases[] = {
      {"ctrl+alt", true},         {"Ctrl+Alt", true},       {"ctrl+ctrl", true},   {"meta+shift", true},
      {"ctrl+alt+shift", true},   {"ctrl", false},          {"ctrl + alt", false}, {"ctrl+", false},
      {"ctrl+shift+KeyA", false}, {"cmdorctrl+alt", false}, {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_modifier_only_combo(text), expected) << text;
}

}  // namespace
}  // namespace velko
