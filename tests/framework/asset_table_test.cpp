/*
 * Checks that an asset table picks content types by file ending, hands out its packed files
 * unpacked and withholds damaged ones. The first test asks content_type_for alone, the second
 * looks up the framework's test pages, and the third packs its own text and builds a table from
 * intact and spoiled entries. A failed lookup shows as an empty result.
 */
#include <gtest/gtest.h>

#include "framework/asset_table.hpp"

namespace velko {
AssetTable framework_test_pages();

namespace {

// Letter case in the ending is ignored, and a dot in a directory name, as in /dir.v2/file, does
// not start an extension.
TEST(AssetTable, ContentTypeByExtension) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"/index.html", "text/html"},
      {"/assets/overlay-B6.js", "text/javascript"},
      {"/assets/a.CSS", "text/css"},
      {"/lab-desktop.jpg", "image/jpeg"},
      {"/icon.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/noextension", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/data.bin", "application/octet-stream"},
  };
  for (const auto& [path, type] : rows) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetTable, PackedFilesComeBackWhole) {
  AssetTable table = framework_test_pages();
  ASSERT_EQ(table.size(), 7u);
  for (const char* path : {"/index.html", "/page.js", "/reload.html", "/second.html"}) {
    auto asset = table.find(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_FALSE(asset->bytes.empty());
  }
  EXPECT_NE(table.find("/page.js")->bytes.find("window.__VELKO__"), std::string::npos);
  EXPECT_EQ(table.find("/page.js")->content_type, "text/javascript");
  // Paths match exactly: the leading slash and letter case count, and "/" does not stand for
  // /index.html.
  for (const char* missing : {"/", "", "page.js", "/PAGE.JS", "/page.js/", "/zzz"})
    EXPECT_FALSE(table.find(missing)) << missing;
}

TEST(AssetTable, DamagedStreamsAreNotServed) {
  std::string text(5000, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7) % 26);
  std::string packed = brotli_compress(text);
  ASSERT_EQ(brotli_decompress(packed, text.size()), text);
  std::string flipped = packed;
  // XOR with a nonzero value is certain to change the byte.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  // /short.js holds an intact stream but declares 4999 bytes where 5000 come out, so a wrong size
  // alone must make the lookup fail.
  const AssetEntry entries[] = {
      {"/bad.js", flipped, text.size()}, {"/good.js", packed, text.size()}, {"/short.js", packed, text.size() - 1}};
  AssetTable table(entries);
  EXPECT_FALSE(table.find("/bad.js"));
  EXPECT_FALSE(table.find("/short.js"));
  ASSERT_TRUE(table.find("/good.js"));
  EXPECT_EQ(table.find("/good.js")->bytes, text);
}

}  // namespace
}  // namespace velko
