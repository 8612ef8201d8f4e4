// The stored-item reader: which files read, which do not and what the error
// says, item kept only when asked.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "gallery/saved_reader.hpp"

namespace velko {
namespace {

// A valid file with `members` spliced in before the item; `item` the item's text.
std::string file_with(const std::string& members, const std::string& item = R"({"kind":"draw"})") {
  // `members` must be empty or end in a comma, because it is pasted straight between the thumbnail
  // and the item. With no members and the default item the text is 118 bytes long and the item's
  // value starts at column 103. The columns expected in the table below count on these lengths, so
  // a change here moves them.
  return R"({"id":"1700000000123","title":"Casa","kind":"draw","createdAt":1700000000,"thumbnail":"data:x",)" +
         members + R"("item":)" + item + "}";
}

// `depth` nested arrays: [[...]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Both readers get the same text and must agree on it. The table also pins which error wins when a
// file has several: a missing or repeated item comes before any fault in the summary keys, then a
// wrong type in file order, then the first missing summary key in field order.
TEST(SavedReader, WhichFilesRead) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: the file reads; else the start of the error
  };
  // The outer object counts as a level: 127 arrays inside it make 128 and read, while the 128th
  // bracket of nested(128), at column 103 + 127 = 230, is refused. A field of the wrong type or a
  // missing one is reported at the object's closing brace (columns 72 and 60), a repeated item at
  // the end of its second key (column 16), and trailing text at its first character (column 119,
  // just past the 118 bytes).
  const std::vector<Case> cases{
      {"the writer's own form", file_with(""), ""},
      {"members in another order", R"({"item":null,"thumbnail":"","createdAt":0,"kind":"x","title":"","id":"abc"})",
       ""},
      {"extra number and object, an ignored key twice", file_with(R"("n":1,"o":{"p":[1]},"n":"again",)"), ""},
      {"blanks around the object", " \t\r\n" + file_with("") + " \r\n\t ", ""},
      {"createdAt 0", R"({"id":"","title":"","kind":"","createdAt":0,"thumbnail":"","item":0})", ""},
      {"createdAt at the top of u64",
       R"({"id":"","title":"","kind":"","createdAt":18446744073709551615,"thumbnail":"","item":0})", ""},
      {"the nesting limit reached", file_with("", nested(127)), ""},

      {"createdAt as a float", R"({"id":"","title":"","kind":"","createdAt":1.7e9,"thumbnail":"","item":0})",
       "invalid type: floating point `1700000000.0`, expected u64 at line 1 column 72"},
      {"createdAt as a string", R"({"id":"","title":"","kind":"","createdAt":"123","thumbnail":"","item":0})",
       R"(invalid type: string "123", expected u64)"},
      {"createdAt negative", R"({"id":"","title":"","kind":"","createdAt":-1,"thumbnail":"","item":0})",
       "invalid value: integer `-1`, expected u64"},
      {"createdAt past u64",
       R"({"id":"","title":"","kind":"","createdAt":18446744073709551616,"thumbnail":"","item":0})",
       "invalid type: floating point"},
      {"createdAt with an exponent", R"({"id":"","title":"","kind":"","createdAt":1e2,"thumbnail":"","item":0})",
       "invalid type: floating point `100.0`"},
      {"a number as title", R"({"id":"","title":5,"kind":"","createdAt":0,"thumbnail":"","item":0})",
       "invalid type: integer `5`, expected a string"},
      {"an object as thumbnail", R"({"id":"","title":"","kind":"","createdAt":0,"thumbnail":{"a":1},"item":0})",
       "invalid type: map, expected a string"},
      {"no item", R"({"id":"1","title":"","kind":"","createdAt":0,"thumbnail":""})",
       "missing field `item` at line 1 column 60"},
      {"no kind", R"({"id":"1","title":"","createdAt":0,"thumbnail":"","item":1})", "missing field `kind`"},
      {"a capital I in id", R"({"Id":"1","title":"","kind":"","createdAt":0,"thumbnail":"","item":1})",
       "missing field `id`"},
      {"title twice", file_with(R"("title":"otra",)"), "duplicate field `title`"},
      {"item twice", R"({"item":1,"item":2})", "duplicate field `item` at line 1 column 16"},
      {"item before the summary keys", R"({"title":1,"title":2})", "missing field `item`"},
      {"file order among the summary keys", R"({"thumbnail":1,"id":2,"item":0})",
       "invalid type: integer `1`, expected a string"},
      {"the first missing one in field order", R"({"thumbnail":"","kind":"","item":0})", "missing field `id`"},
      {"a second object after it", file_with("") + "{}", "trailing characters at line 1 column 119"},
      {"a stray character after it", file_with("") + "\n x", "trailing characters at line 2 column 2"},
      {"an empty file", "", "[json.exception.parse_error.101]"},
      {"only blanks", "  \n", "[json.exception.parse_error.101]"},
      {"a byte-order mark", "\xEF\xBB\xBF" + file_with(""), "expected value at line 1 column 1"},
      {"an array", "[" + file_with("") + "]", "invalid type: sequence, expected struct SavedFile at line 1 column 1"},
      {"a string", R"("x")", R"(invalid type: string "x", expected struct SavedFile)"},
      {"null", "null", "invalid type: null, expected struct SavedFile"},
      {"past the nesting limit", file_with("", nested(128)), "recursion limit exceeded at line 1 column 230"},
      {"broken JSON in an ignored member", file_with(R"("n":[1,,2],)"), "[json.exception.parse_error.101]"},
      {"text that is not UTF-8",
       file_with(""
                 "\"n\":\"\xC3\x28\",",
                 "1"),
       "[json.exception.parse_error.101]"},
  };
  // A failed ASSERT leaves the whole test, so the cases after it do not run; the trace tells which
  // one stopped it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto summary = read_saved_summary(c.text);
    auto entry = read_saved_entry(c.text);
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the assertion fails, which is when the result
      // does hold an error.
      ASSERT_TRUE(summary) << summary.error();
      ASSERT_TRUE(entry) << entry.error();
      // The two readers must agree on the values too, not just on whether the file reads.
      EXPECT_EQ(entry->summary, *summary);
    } else {
      // Listings pass over string content, so the reader's own positions
      // may differ there; the texts are shown only by open_saved.
      ASSERT_FALSE(summary);
      // Comparing the start lets a case give just the part it cares about:
      // "[json.exception.parse_error.101]" accepts whatever detail follows, while a case that
      // spells out line and column pins those as well.
      EXPECT_TRUE(summary.error().starts_with(c.error)) << summary.error();
      ASSERT_FALSE(entry);
      EXPECT_TRUE(entry.error().starts_with(c.error)) << entry.error();
    }
  }
}

// Listings pass over the plain content of strings; what reads and what the
// summary holds must not change by it.
TEST(SavedReader, ListingsReadAsOpeningDoes) {
  // Long enough that the content under test sits between two wide runs of plain bytes, so a reader
  // that skips such runs has to stop at the right byte and pick up again after it.
  const std::string plain(5000, 'A');
  // `content` goes into the JSON text as it is. A raw literal such as R"(\n)" therefore arrives as
  // a two-character JSON escape, which is allowed, while "\n" arrives as a real line feed, which
  // JSON forbids inside a string.
  const auto item_string = [&](const std::string& content) {
    return file_with("", R"({"kind":"render","image":")" + plain + content + plain + R"("})");
  };
  struct Case {
    std::string name;
    std::string text;
    // One flag serves both readers, since they must accept and refuse the same texts; the wording
    // of the errors is not compared in this test.
    bool reads;
  };
  // The first case is read again by index after the loop, so it has to stay first. The lead byte
  // case is split into several literals because a hex escape takes in every hex digit after it:
  // "\xC3abc" would be one escape, not a byte followed by letters. In the unterminated case the
  // closing brace added by file_with falls inside the open string.
  const std::vector<Case> cases{
      {"escapes and other characters in the summary",
       R"({"id":"17","title":"Gato \"negro\" \\ \/ \n \u00e1 \ud83d\ude00 é","kind":"dibujó",)"
       R"("createdAt":1,"thumbnail":")" +
           plain + R"(","item":0})",
       true},
      {"escapes and characters inside the item", item_string(R"(\"\\\u00e1\ud83d\ude00é€😀\n)"), true},
      {"a string ending in an escaped quote", item_string(R"(\")"), true},
      {"a high surrogate followed by plain bytes", item_string(R"(\ud83dxx\ude00)"), false},
      {"a high surrogate at the end", item_string(R"(\ud83d)"), false},
      {"a bad escape digit", item_string(R"(\u00g1)"), false},
      {"an unknown escape", item_string(R"(\q)"), false},
      {"a lead byte before plain bytes",
       item_string("\xC3"
                   "abc"
                   "\xA9"),
       false},
      {"a lone continuation byte", item_string("\xA9"), false},
      {"a control character", item_string("\n"), false},
      {"an unterminated string", file_with("", R"({"kind":"render","image":")" + plain), false},
      {"a plain ignored member", file_with(R"("extra":")" + plain + R"(",)"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = read_saved_summary(c.text);
    auto opened = read_saved_entry(c.text);
    // Here a mismatch can also mean that a bad text was read, and then there is no error to print,
    // so error() is asked for only when there is no value.
    ASSERT_EQ(opened.has_value(), c.reads) << (opened ? "" : opened.error());
    ASSERT_EQ(listed.has_value(), c.reads) << (listed ? "" : listed.error());
    if (c.reads) {
      EXPECT_EQ(*listed, opened->summary);
    }
  }
  auto escaped = read_saved_summary(cases[0].text);
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->title, "Gato \"negro\" \\ / \n \u00e1 \U0001F600 é");
  EXPECT_EQ(escaped->thumbnail, plain);
}

TEST(SavedReader, PositionsFollowLines) {
  auto read = read_saved_summary("{\n  \"id\": \"1\",\n  \"item\": 0\n}");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "missing field `title` at line 4 column 1");
  auto broken = read_saved_entry("{\n  \"id\" \"1\"}");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("at line 2, column 10"), std::string::npos) << broken.error();
}

// The stored keys stand in an order unlike the writer's, so the values must be matched by name and
// not by place.
TEST(SavedReader, SummaryAndItemAsStored) {
  const std::string text =
      R"({"thumbnail":"data:image/png;base64,AA==","createdAt":1700000000,"kind":"render","title":"Gato \"negro\"","id":"1700000000123",)"
      R"("item":{"z":[1,{"y":2,"b":null}],"kind":"render","a":"\u00e1"}})";
  auto entry = read_saved_entry(text);
  ASSERT_TRUE(entry) << entry.error();
  // The parentheses around the expected summary keep the macro from taking the commas inside its
  // braces as argument separators.
  EXPECT_EQ(entry->summary,
            (SavedSummary{"1700000000123", "Gato \"negro\"", "render", 1700000000, "data:image/png;base64,AA=="}));
  EXPECT_EQ(to_compact(entry->item), R"({"a":"á","kind":"render","z":[1,{"b":null,"y":2}]})");
  // The writer puts the keys in its fixed order whatever the file had, escapes the quotes again
  // and leaves the item out.
  EXPECT_EQ(to_compact(write_saved_summary(entry->summary)),
            R"({"id":"1700000000123","title":"Gato \"negro\"","kind":"render","createdAt":1700000000,)"
            R"("thumbnail":"data:image/png;base64,AA=="})");

  // A null item counts as present: the key decides, not the value.
  auto null_item = read_saved_entry(R"({"id":"","title":"","kind":"","createdAt":0,"thumbnail":"","item":null})");
  ASSERT_TRUE(null_item);
  EXPECT_TRUE(null_item->item.is_null());
}

TEST(SavedReader, OpenNamesTheFirstMissingField) {
  // Both id and item are absent, and item is named because it is checked before the summary keys.
  auto no_item_no_id = read_saved_entry(R"({"title":"","kind":"","createdAt":0,"thumbnail":""})");
  ASSERT_FALSE(no_item_no_id);
  EXPECT_TRUE(no_item_no_id.error().starts_with("missing field `item`")) << no_item_no_id.error();
  // With the item there, the summary keys are named in field order, so title comes before
  // thumbnail.
  auto no_title_no_thumbnail = read_saved_entry(R"({"id":"1","kind":"","createdAt":0,"item":{}})");
  ASSERT_FALSE(no_title_no_thumbnail);
  EXPECT_TRUE(no_title_no_thumbnail.error().starts_with("missing field `title`")) << no_title_no_thumbnail.error();
}

TEST(SavedReader, FieldNamesMatchExactly) {
  EXPECT_EQ(saved_summary_field("createdAt"), SummaryField::created_at);
  EXPECT_EQ(saved_summary_field("thumbnail"), SummaryField::thumbnail);
  // Case and blanks count, and "item" is refused because it is a key of the file but not of the
  // summary.
  for (const char* other : {"item", "createdat", "ID", "id ", ""}) EXPECT_FALSE(saved_summary_field(other)) << other;
}

}  // namespace
}  // namespace velko
