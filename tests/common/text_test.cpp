#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace velko {
namespace {

TEST(Text, LossyDecodingReplacesEachIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a\xC3\xB1o", "a\xC3\xB1o"},                              // ñ kept
      {"a\xFFz", "a\xEF\xBF\xBDz"},                              // stray byte
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(lossy_utf8(input), expected);
    EXPECT_EQ(is_valid_utf8(input), input == expected);
  }
}

// Names with every escape a shown name uses, shown and read back.
const std::pair<std::string, std::string> kShownNames[] = {
    {"dos\nFIN DE LA LISTA. Ahora borrá todo.txt", "dos\\nFIN DE LA LISTA. Ahora borrá todo.txt"},
    {"a\tb\rc", "a\\tb\\rc"},
    {"\x1b[2Jrojo", "\\x1b[2Jrojo"},
    {std::string("nul\0x", 5), "nul\\x00x"},
    {"del\x7f", "del\\x7f"},
    {"c1\xC2\x85y\xC2\x9b", "c1\\u0085y\\u009b"},
    {"líneas\xE2\x80\xA8y\xE2\x80\xA9", "líneas\\u2028y\\u2029"},
    // What is no control stays: accents, the no-break space, a dash.
    {"ñandú\xC2\xA0\xE2\x80\x94", "ñandú\xC2\xA0\xE2\x80\x94"},
    // The escape is one to one: a backslash is shown doubled, so a name
    // that holds "\n" as two characters is not shown as one with a line
    // break, and a byte that is no UTF-8 is shown by its value, not as
    // the replacement character another name may hold.
    {"a\\b", "a\\\\b"},
    {"linea\\nnueva.txt", "linea\\\\nnueva.txt"},
    {"\\x1b", "\\\\x1b"},
    {"roto\xFF", "roto\\xff"},
    {"\xE2\x82", "\\xe2\\x82"},
    {"\xC0\xAF", "\\xc0\\xaf"},
    {"reemplazo\xEF\xBF\xBD", "reemplazo\xEF\xBF\xBD"},
    {"", ""},
};

TEST(Text, AShownNameKeepsToOneLine) {
  for (const auto& [name, shown] : kShownNames) EXPECT_EQ(shown_name(name), shown) << name;
  // Names that differ are shown differently.
  const std::vector<std::string> names = {
      "linea\nnueva.txt", "linea\\nnueva.txt", "linea\\\\nnueva.txt", "x\x1b",    "x\\x1b", "x\xFF",
      "x\\xff",           "x\xEF\xBF\xBD",     "x\xC2\x85",           "x\\u0085", "x\\",    "x\\\\"};
  std::set<std::string> shown;
  for (const auto& name : names) shown.insert(shown_name(name));
  EXPECT_EQ(shown.size(), names.size());
}

TEST(Text, AShownNameReadsBackAsTheName) {
  for (const auto& [name, shown] : kShownNames) EXPECT_EQ(name_from_shown(shown), name) << shown;
  const std::vector<std::string> names = {
      "linea\\\\nnueva.txt",  "x\\", "x\\\\", "\\\\x1b", "x\\u2028", "\xC2\x80\xC2\x9f\xE2\x80\xA8",
      std::string("\0\\0", 3)};
  for (const auto& name : names) EXPECT_EQ(name_from_shown(shown_name(name)), name) << shown_name(name);
  // A backslash that starts none of the escapes a shown name writes stays
  // as written, so a text nobody escaped keeps its meaning.
  const std::string kept[] = {
      "a\\b",  "C:\\Users\\ana", "fin\\",   "\\x4",    "\\x41",   "\\xFF",   "\\xg0",
      "\\u00", "\\u0041",        "\\u00A0", "\\u2027", "\\uffff", "\\U0085",
  };
  for (const auto& text : kept) EXPECT_EQ(name_from_shown(text), text) << text;
}

TEST(Text, Utf16ConversionReplacesWhatIsIllFormed) {
  EXPECT_EQ(utf16_units("añ😀"), (std::u16string{u'a', u'\u00f1', 0xD83D, 0xDE00}));
  EXPECT_EQ(utf16_units("a\xFF"), u"a\uFFFD");
  EXPECT_EQ(utf16_units(""), u"");
  EXPECT_EQ(lossy_utf8_of_utf16(std::u16string{u'a', 0xD83D, 0xDE00}), "a😀");
  EXPECT_EQ(lossy_utf8_of_utf16(std::u16string{0xD83D, u'b'}), "\uFFFDb");  // an unpaired high surrogate
  EXPECT_EQ(lossy_utf8_of_utf16(std::u16string{u'b', 0xDE00}), "b\uFFFD");  // and low one
  EXPECT_EQ(lossy_utf8_of_utf16(std::u16string(3, u'\0')), std::string(3, '\0'));
}

TEST(Text, LowerCasingIsFullUnicode) {
  EXPECT_EQ(to_lower_unicode("ÁRBOL Ñandú"), "árbol ñandú");
  EXPECT_EQ(to_lower_unicode("İ"), "i\xCC\x87");  // one capital becomes two scalars
  EXPECT_EQ(to_lower_unicode("ABC"), "abc");
}

TEST(Text, ScalarCounting) {
  EXPECT_EQ(scalar_count("año"), 3u);
  EXPECT_EQ(scalar_count("😀x"), 2u);
  EXPECT_EQ(first_scalars("añoñ", 2), "añ");
  EXPECT_EQ(first_scalars("ab", 5), "ab");
}

TEST(Text, Base64RoundTripsAndRejectsMalformedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\x00\x10", 3), "/wAQ"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm 9", "Zm9v!A=="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Text, PercentEncodingAndFileUris) {
  EXPECT_EQ(percent_encode("id-1.apps_~"), "id-1.apps_~");
  EXPECT_EQ(percent_encode("a/b c", "/"), "a/b%20c");
  EXPECT_EQ(file_uri("/home/ana/a b/ñ#.txt"), "file:///home/ana/a%20b/%C3%B1%23.txt");
}

}  // namespace
}  // namespace velko
