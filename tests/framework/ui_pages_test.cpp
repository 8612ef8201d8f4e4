/*
 * Checks the built-in web assets by following references: each of four pages is looked up in the
 * table, its src and href values are collected, and every file found that way must be served with
 * the right type. Style sheets are followed one step further, to the files their url() values
 * name. Scripts from all the pages gather in one set, whose size is checked last.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "framework/asset_table.hpp"

namespace velko {
AssetTable ui_assets();

namespace {

// Paths a page or style sheet names, relative to the folder it is in.
std::vector<std::string> named_files(const std::string& text, const std::regex& pattern, const std::string& folder) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1].str();
    // Inline data and absolute URLs have no entry to look up in the table.
    if (name.starts_with("data:") || name.find("://") != std::string::npos) continue;
    while (name.starts_with("./")) name.erase(0, 2);
    found.push_back(folder + name);
  }
  return found;
}

TEST(UiAssets, EveryPageAndWhatItsHeadNamesIsServedWithItsType) {
  const AssetTable table = ui_assets();
  // The closing quote must follow the path directly, so a value with a query or fragment does not
  // match at all.
  const std::regex head_file(R"re((?:src|href)="([^"#?]+)")re");
  const std::regex css_url(R"re(url\(\s*["']?([^"')?#]+)["']?\s*\))re");
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"/index.html", "<title>Velko</title>"},
      {"/settings.html", "<title>Configuración</title>"},
      {"/onboarding.html", "<title>Bienvenida</title>"},
      {"/gallery.html", "<title>Guardados</title>"},
  };
  std::set<std::string> modules;
  for (const auto& [page, title] : pages) {
    auto html = table.find(page);
    ASSERT_TRUE(html) << page;
    EXPECT_EQ(html->content_type, "text/html") << page;
    EXPECT_NE(html->bytes.find("<html lang=\"es\">"), std::string::npos) << page;
    EXPECT_NE(html->bytes.find(title), std::string::npos) << page;
    bool has_script = false;
    bool preloads = false;
    for (const auto& file : named_files(html->bytes, head_file, "/")) {
      auto asset = table.find(file);
      // Fatal, because the lines below dereference the result.
      ASSERT_TRUE(asset) << page << " names " << file;
      EXPECT_FALSE(asset->bytes.empty()) << file;
      if (file.ends_with(".js")) {
        EXPECT_EQ(asset->content_type, "text/javascript") << file;
        has_script = true;
        modules.insert(file);
      } else if (file.ends_with(".css")) {
        EXPECT_EQ(asset->content_type, "text/css") << file;
        // Keeps the trailing slash: "/assets/a.css" gives "/assets/", against which "./f.woff2"
        // becomes "/assets/f.woff2".
        const std::string folder = file.substr(0, file.rfind('/') + 1);
        for (const auto& font : named_files(asset->bytes, css_url, folder)) {
          auto served = table.find(font);
          ASSERT_TRUE(served) << file << " names " << font;
          EXPECT_EQ(served->content_type, content_type_for(font)) << font;
        }
      } else {
        // A file of another type named by a page fails here until it gets a branch of its own.
        ADD_FAILURE() << page << " names " << file;
      }
    }
    preloads = html->bytes.find("rel=\"modulepreload\"") != std::string::npos;
    EXPECT_TRUE(has_script) << page;
    EXPECT_TRUE(preloads) << page << " shares no module";
  }
  // The page scripts share their modules as chunks rather than copies.
  EXPECT_GT(modules.size(), 4u);
}

}  // namespace
}  // namespace velko
