#include "documents/sheets/folded_text_index.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace velko {
namespace {

// Texts equal but for ASCII case get the first one's number, through the
// table's growth from a few slots to thousands; other bytes count as they are.
TEST(FoldedTextIndex, CaseFoldedDuplicatesKeepTheirFirstNumber) {
  FoldedTextIndex index;
  std::deque<std::string> texts;  // the index views them
  for (std::uint32_t i = 0; i < 5000; ++i) {
    const auto [number, added] = index.insert(texts.emplace_back("Cliente " + std::to_string(i)), i);
    EXPECT_TRUE(added) << i;
    EXPECT_EQ(number, i);
  }
  for (std::uint32_t i = 0; i < 5000; i += 7) {
    const auto [number, added] = index.insert(texts.emplace_back("cLIENTE " + std::to_string(i)), 99'999);
    EXPECT_FALSE(added) << i;
    EXPECT_EQ(number, i);
  }
  EXPECT_EQ(index.size(), 5000u);
  const struct {
    const char* text;
    bool added;
  } cases[] = {{"Ñandú", true}, {"ñandú", true}, {"ÑANDÚ", true}, {"ñANDú", false}, {"", true}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(index.insert(c.text, 0).second, c.added) << c.text;
}

}  // namespace
}  // namespace velko
