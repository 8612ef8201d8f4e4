#pragma once
// The two properties a letter reads from SVG styles, fill and display, from
// presentation attributes, `style` attributes and `<style>` sheets with
// type, class and id selectors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

enum class StyleProperty : std::uint8_t { fill, display };

struct StyleDeclaration {
  StyleProperty property = StyleProperty::fill;
  std::string value;  // trimmed
  bool important = false;
};

// The declarations of a `style` attribute or of a rule's block that name
// one of the two properties, in order.
std::vector<StyleDeclaration> parse_declarations(std::string_view block);

// What an element offers to selectors.
struct StyleSubject {
  std::string_view name;     // local element name
  std::string_view id;       // id attribute
  std::string_view classes;  // class attribute, blank separated
};

class StyleSheet {
 public:
  // Adds the rules of one `<style>` text. Rules whose selectors use anything
  // beyond type, universal, class and id parts (combinators, attributes,
  // pseudo-classes) are passed over; at-rules are skipped whole.
  void add(std::string_view css);

  // The value a property takes on an element: its presentation attribute,
  // then the matching rules by specificity and order, then its style
  // attribute, then declarations marked important.
  std::optional<std::string> value(StyleProperty property, const StyleSubject& subject,
                                   std::optional<std::string_view> attribute,
                                   const std::vector<StyleDeclaration>& inline_style) const;

  bool empty() const { return rules_.empty(); }

 private:
  struct Selector {
    std::string type;  // empty or "*" for any
    std::string id;
    std::vector<std::string> classes;
    std::uint32_t specificity = 0;
  };
  struct Rule {
    Selector selector;
    std::vector<StyleDeclaration> declarations;
    std::size_t order = 0;
  };
  static bool matches(const Selector& selector, const StyleSubject& subject);
  static std::optional<Selector> parse_selector(std::string_view text);
  std::vector<Rule> rules_;
};

}  // namespace velko
