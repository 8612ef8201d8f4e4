/*
 * Pins down the JSON layer from both ends: which texts parse_record accepts, and the exact bytes
 * that to_compact and to_pretty write. Expected output is spelled out as literals, so a change in
 * key order, number format or escaping fails here. The tests share no state.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace velko {
namespace {

TEST(Json, StrictParsingRejectsTrailingTextAndOptionallyDuplicateKeys) {
  struct Case {
    const char* text;
    bool reject_duplicates;
    bool ok;
  };
  // A key counts as a duplicate only within its own object: "b" may appear at two depths, while a
  // repeat inside an object nested in an array is still rejected.
  const Case cases[] = {
      {" \t\n{\"a\":1}\r\n ", true, true},
      {"{\"a\":1} x", false, false},
      {"{\"a\":1,\"a\":2}", false, true},
      {"{\"a\":1,\"a\":2}", true, false},
      {"{\"a\":{\"b\":1},\"b\":{\"b\":2}}", true, true},
      {"[{\"k\":1,\"k\":1}]", true, false},
      {"", false, false},
      {"nul", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_record(c.text, {.reject_duplicate_keys = c.reject_duplicates}).has_value(), c.ok) << c.text;
  }
}

// Byte order puts Z (0x5A) before z (0x7A), and é last because its UTF-8 form starts with 0xC3.
TEST(Json, RecordsKeepInsertionOrderAndFreeFormValuesSortKeysByBytes) {
  auto record = parse_record(R"({"b":1,"a":{"z":1,"\u00e9":2,"Z":3}})");
  ASSERT_TRUE(record);
  EXPECT_EQ(to_compact(*record), R"({"b":1,"a":{"z":1,"é":2,"Z":3}})");
  EXPECT_EQ(to_compact(to_free_form(*record)), R"({"a":{"Z":3,"z":1,"é":2},"b":1})");
}

// Widening 1.1f to double would expose digits such as 1.10000002; infinity and NaN have no JSON
// number, so they become null.
TEST(Json, FloatsPrintAsTheirShortestDecimal) {
  const std::pair<float, const char*> cases[] = {
      {1.25f, "1.25"},         {1.0f, "1.0"}, {1.1f, "1.1"},    {0.1f, "0.1"},
      {2.01f, "2.01"},         {3.0f, "3.0"}, {1e-7f, "1e-07"}, {std::numeric_limits<float>::infinity(), "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(to_compact(f32_value(value)), text) << value;
}

TEST(Json, PrettyTextUsesTwoSpacesAndNoFinalNewline) {
  Record value = Record::object();
  value["a"] = 1;
  value["b"] = Record::array({true});
  EXPECT_EQ(to_pretty(value), "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}");
}

}  // namespace
}  // namespace velko

namespace velko {
namespace {

// The cut sequence E2 82 yields one U+FFFD, not one per byte, and 0x7F passes through unescaped.
TEST(Json, CompactStringsEscapeLikeTheDecoderExpects) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text that is longer than eight bytes", "\"plain text that is longer than eight bytes\""},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"año ñandú — 😀", "\"año ñandú — 😀\""},
      {"bad \xFF byte and \xE2\x82 cut", "\"bad \xEF\xBF\xBD byte and \xEF\xBF\xBD cut\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(to_compact(Record(text)), expected);
    // Text with broken UTF-8 is checked only against the literal above, not against dump().
    if (is_valid_utf8(text)) {
      EXPECT_EQ(to_compact(Record(text)), Record(text).dump()) << "same text as the library's writer";
    }
  }
  Record nested = Record::object();
  nested["k\"ey"] = Record::array({1, 2.5, -3, true, nullptr, "x"});
  nested["f"] = f32_value(1.0f);
  EXPECT_EQ(to_compact(nested), R"({"k\"ey":[1,2.5,-3,true,null,"x"],"f":1.0})");
}

}  // namespace
}  // namespace velko
