/*
 * Reads the fill and display declarations out of CSS text and decides which value an element ends
 * up with. StyleSheet::add strips comments, cuts the sheet into selector lists and blocks, and
 * stores one rule per usable selector, sorted from weakest to strongest. StyleSheet::value walks
 * the rules in that order and lets later matches overwrite earlier ones, so it depends on the
 * sorting done at the end of each add. parse_declarations serves rule blocks and produces the same
 * declaration type that value takes for the inline style.
 */
#include "corporeo/svg_style.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace velko {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A comment becomes one blank, so the words on its two sides do not merge. An unclosed comment
// swallows the rest of the sheet.
std::string without_comments(std::string_view css) {
  std::string out;
  out.reserve(css.size());
  for (std::size_t i = 0; i < css.size();) {
    if (css.compare(i, 2, "/*") == 0) {
      const std::size_t end = css.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 2;
      out.push_back(' ');
      continue;
    }
    out.push_back(css[i++]);
  }
  return out;
}

// Splits at `separator` outside parentheses and quotes.
std::vector<std::string_view> split_outside(std::string_view text, char separator) {
  // The parts are views into `text` and live no longer than it does. There is always at least one,
  // possibly empty. A stray closing parenthesis cannot push the depth below zero, where separators
  // would no longer be seen.
  std::vector<std::string_view> parts;
  int depth = 0;
  char quote = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      depth = std::max(0, depth - 1);
    } else if (c == separator && depth == 0) {
      parts.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  parts.push_back(text.substr(from));
  return parts;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The end of a block that starts just after its opening brace.
std::size_t block_end(std::string_view text, std::size_t from) {
  // Gives the index of the matching closing brace, with nested blocks counted, or the text's size
  // when the block is never closed.
  int depth = 1;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return i;
  }
  return text.size();
}

}  // namespace

// Splitting outside quotes and parentheses keeps a value such as url("a;b") in one piece, and
// cutting at the first colon leaves later colons to the value. Parts without a colon, with another
// property or with an empty value are dropped, and the rest still count.
std::vector<StyleDeclaration> parse_declarations(std::string_view block) {
  std::vector<StyleDeclaration> declarations;
  for (const std::string_view part : split_outside(block, ';')) {
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii_lower(trim(part.substr(0, colon)));
    StyleDeclaration declaration;
    if (name == "fill") {
      declaration.property = StyleProperty::fill;
    } else if (name == "display") {
      declaration.property = StyleProperty::display;
    } else {
      continue;
    }
    std::string_view value = trim(part.substr(colon + 1));
    // The last exclamation mark is looked at, and blanks around the word are allowed: "red !
    // important" gives the value "red" with the flag set.
    const std::size_t bang = value.rfind('!');
    if (bang != std::string_view::npos && ascii_lower(trim(value.substr(bang + 1))) == "important") {
      declaration.important = true;
      value = trim(value.substr(0, bang));
    }
    if (value.empty()) continue;
    declaration.value = std::string(value);
    declarations.push_back(std::move(declaration));
  }
  return declarations;
}

// Reads an optional type or "*", then any run of class and id parts. Any other character,
// including a blank inside the selector, makes the whole selector none, so "g rect" is refused
// rather than half understood.
std::optional<StyleSheet::Selector> StyleSheet::parse_selector(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  Selector selector;
  std::uint32_t ids = 0;
  std::uint32_t classes = 0;
  std::uint32_t types = 0;
  std::size_t i = 0;
  if (text[0] == '*') {
    selector.type = "*";
    i = 1;
  } else {
    while (i < text.size() && is_name_char(text[i])) ++i;
    if (i > 0) {
      selector.type = std::string(text.substr(0, i));
      ++types;
    }
  }
  while (i < text.size()) {
    const char mark = text[i];
    if (mark != '.' && mark != '#') return std::nullopt;
    const std::size_t start = ++i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    if (i == start) return std::nullopt;
    const std::string name(text.substr(start, i - start));
    if (mark == '.') {
      selector.classes.push_back(name);
      ++classes;
    } else {
      // An element has one id, so a selector asking for two different ones could never match.
      if (!selector.id.empty() && selector.id != name) return std::nullopt;
      selector.id = name;
      ++ids;
    }
  }
  // Each kind gets two decimal digits, and the caps stop one kind from spilling into the next:
  // "rect.a#b" is 10000 + 100 + 1 = 10101, and 99 classes with a type make 9901, still below a
  // single id.
  selector.specificity = std::min(ids, 99U) * 10000 + std::min(classes, 99U) * 100 + std::min(types, 99U);
  return selector;
}

// Works on a local copy without comments; selectors and declarations are copied into strings, so
// nothing stored refers to that copy. May be called repeatedly, and rules from later calls win
// ties.
void StyleSheet::add(std::string_view raw) {
  const std::string css = without_comments(raw);
  const std::string_view text = css;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size()) break;
    if (text.compare(i, 4, "<!--") == 0) {
      i += 4;
      continue;
    }
    if (text.compare(i, 3, "-->") == 0) {
      i += 3;
      continue;
    }
    if (text[i] == '@') {
      const std::size_t semicolon = text.find(';', i);
      const std::size_t brace = text.find('{', i);
      // Whichever comes first decides the form: a brace means an at-rule with a block, to be
      // skipped with all it nests, a semicolon one that ends there.
      if (brace != std::string_view::npos && (semicolon == std::string_view::npos || brace < semicolon)) {
        i = block_end(text, brace + 1) + 1;
      } else {
        i = semicolon == std::string_view::npos ? text.size() : semicolon + 1;
      }
      continue;
    }
    const std::size_t brace = text.find('{', i);
    if (brace == std::string_view::npos) break;
    const std::size_t end = block_end(text, brace + 1);
    const std::string_view selectors = text.substr(i, brace - i);
    const std::string_view block = text.substr(brace + 1, std::min(end, text.size()) - brace - 1);
    i = end + 1;
    const auto declarations = parse_declarations(block);
    if (declarations.empty()) continue;
    for (const std::string_view part : split_outside(selectors, ',')) {
      auto selector = parse_selector(part);
      if (!selector) continue;
      // Each selector of a list gets its own rule, since specificities may differ. The count of
      // rules so far serves as `order`; rules are never removed, so it keeps growing across calls.
      rules_.push_back(Rule{std::move(*selector), declarations, rules_.size()});
    }
  }
  // Ascending order is what lets `value` simply keep the last match.
  std::stable_sort(rules_.begin(), rules_.end(), [](const Rule& a, const Rule& b) {
    return a.selector.specificity != b.selector.specificity ? a.selector.specificity < b.selector.specificity
                                                            : a.order < b.order;
  });
}

bool StyleSheet::matches(const Selector& selector, const StyleSubject& subject) {
  if (!selector.type.empty() && selector.type != "*" && selector.type != subject.name) return false;
  if (!selector.id.empty() && selector.id != subject.id) return false;
  for (const auto& wanted : selector.classes) {
    bool found = false;
    std::string_view rest = subject.classes;
    while (!rest.empty() && !found) {
      while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
      std::size_t length = 0;
      while (length < rest.size() && !is_space(rest[length])) ++length;
      // Compares whole words, so the class "ab" does not satisfy ".a". Trailing blanks yield an
      // empty word, which matches nothing because parse_selector refuses empty class names.
      found = rest.substr(0, length) == wanted;
      rest.remove_prefix(length);
    }
    if (!found) return false;
  }
  return true;
}

// Weaker sources are written first and overwritten by stronger ones. With the attribute "red", a
// matching rule "blue" and the inline style "none", the result is "none"; if the rule is marked
// important, it is "blue". None comes back when no source names the property, and a blank
// attribute counts as absent.
std::optional<std::string> StyleSheet::value(StyleProperty property, const StyleSubject& subject,
                                             std::optional<std::string_view> attribute,
                                             const std::vector<StyleDeclaration>& inline_style) const {
  std::optional<std::string> chosen;
  if (attribute) {
    const std::string_view trimmed = trim(*attribute);
    if (!trimmed.empty()) chosen = std::string(trimmed);
  }
  const StyleDeclaration* important = nullptr;
  for (const auto& rule : rules_) {
    if (!matches(rule.selector, subject)) continue;
    for (const auto& declaration : rule.declarations) {
      if (declaration.property != property) continue;
      if (declaration.important) {
        important = &declaration;
      } else {
        chosen = declaration.value;
      }
    }
  }
  const StyleDeclaration* important_inline = nullptr;
  for (const auto& declaration : inline_style) {
    if (declaration.property != property) continue;
    if (declaration.important) {
      important_inline = &declaration;
    } else {
      chosen = declaration.value;
    }
  }
  // Important values are held back until here because they must beat even the inline style; an
  // important inline one comes last and beats them all.
  if (important) chosen = important->value;
  if (important_inline) chosen = important_inline->value;
  return chosen;
}

}  // namespace velko
