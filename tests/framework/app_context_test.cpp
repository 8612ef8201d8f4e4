/*
 * Checks the application context: the version type it relies on, its construction from the
 * embedded JSON, the commands granted to each window, and the refusal of damaged data. The
 * builders take the data text and the BuildSettings separately and return a context or an error
 * text, so a test can alter either one alone. Several expected values are copies of the embedded
 * data and must change along with it.
 */
#include <gtest/gtest.h>

#include "framework/app_context.hpp"

namespace velko {
namespace {

TEST(SemanticVersion, ParsesAndOrders) {
  struct Row {
    const char* text;
    bool valid;
  };
  // Leading zeros are refused both in the core numbers and in numeric pre-release parts, an empty
  // part is refused anywhere, and exactly three core numbers are required.
  for (const Row& row : std::vector<Row>{{"0.9.32", true},
                                         {"1.0.0-alpha.1", true},
                                         {"1.0.0+build.5", true},
                                         {"1.0.0-rc.1+b", true},
                                         {"01.0.0", false},
                                         {"1.0", false},
                                         {"1.0.0.0", false},
                                         {"1.0.0-", false},
                                         {"1.0.0-01", false},
                                         {"v1.0.0", false},
                                         {"", false},
                                         {"1..0", false}})
    EXPECT_EQ(parse_semantic_version(row.text).has_value(), row.valid) << row.text;

  // Each row is strictly older than the next, as semantic versioning orders them.
  const std::vector<const char*> ascending = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                              "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
  // Only neighbours are compared. The list covers the less obvious rules: numeric parts compare as
  // numbers (beta.2 before beta.11), a number sorts before a word (alpha.1 before alpha.beta), and
  // a pre-release sorts before its release.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
    EXPECT_LT(*parse_semantic_version(ascending[i]), *parse_semantic_version(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  // Build metadata after "+" takes no part in comparison, so two versions that differ only there
  // are equal.
  EXPECT_EQ(*parse_semantic_version("1.0.0+a"), *parse_semantic_version("1.0.0+b"));
  EXPECT_EQ(parse_semantic_version("0.9.32")->text(), "0.9.32");
}

TEST(AppContext, BuildsFromTheCompiledData) {
  BuildSettings settings = default_build_settings();
  // Replaces the default base so that the endpoint expected below is fixed. The placeholders in
  // double braces must come through unexpanded.
  settings.update_base = "http://127.0.0.1:47801";
  auto context = build_app_context_on_own_thread(embedded_context_data(), settings);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->product_name, "Tarvin");
  EXPECT_EQ(context->version_text, "0.9.32");
  EXPECT_EQ(context->identifier, "com.tarvin.app");
  EXPECT_EQ(context->package_name, "tarvin");
  // Must be an ASSERT, since the next line takes the first element.
  ASSERT_EQ(context->windows.size(), 1u);
  const WindowConfig& overlay = context->windows[0];
  EXPECT_EQ(overlay.label, "overlay");
  EXPECT_EQ(overlay.url, "index.html");
  EXPECT_EQ(overlay.title, "Velko");
  EXPECT_EQ(overlay.width, 800);
  EXPECT_EQ(overlay.height, 600);
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.skip_taskbar && overlay.visible &&
              overlay.create && overlay.drag_drop_enabled);
  EXPECT_FALSE(overlay.decorations || overlay.resizable || overlay.shadow || overlay.focus ||
               overlay.content_protected || overlay.center);
  EXPECT_EQ(context->deep_link_schemes, std::vector<std::string>{"tarvin"});
  EXPECT_EQ(context->updater.endpoints,
            std::vector<std::string>{"http://127.0.0.1:47801/update/{{target}}/{{arch}}/{{current_version}}"});
  EXPECT_EQ(context->updater.pubkey.size(), 152u);
  EXPECT_EQ(context->updater.install_mode, "passive");
  // An exact count, so a grant added or lost by accident fails here even if no row of the next
  // test names it.
  EXPECT_EQ(context->grants.size(), 107u);
}

TEST(AppContext, GrantsAreTheSameForTheFourWindows) {
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  ASSERT_TRUE(context) << context.error();
  struct Row {
    const char* module;
    const char* command;
    bool granted;
  };
  // The refused rows include commands from modules that do have grants, such as window.set_size,
  // so a grant covers a command and not its whole module. An empty command matches nothing.
  const std::vector<Row> rows = {
      {"window", "show", true},
      {"window", "set_position", true},
      {"window", "start_dragging", true},
      {"window", "inner_position", true},
      {"updater", "install", true},
      {"process", "restart", true},
      {"autostart", "enable", true},
      {"event", "emit_to", true},
      {"app", "version", true},
      {"window", "set_size", false},
      {"window", "set_ignore_cursor_events", false},
      {"global-shortcut", "register", false},
      {"deep-link", "get_current", false},
      {"window", "", false},
  };
  // The embedded data configures only the overlay window, yet all four labels hold grants: they go
  // by label, whether or not a window is configured under it.
  for (const char* label : {"overlay", "settings", "onboarding", "gallery"})
    for (const Row& row : rows)
      EXPECT_EQ(context->is_granted(label, row.module, row.command), row.granted)
          << label << " " << row.module << "." << row.command;
  EXPECT_FALSE(context->is_granted("elsewhere", "window", "show"));
}

TEST(AppContext, BrokenConstantsFailTheBuild) {
  std::string data(embedded_context_data());
  // Returns an edited copy and leaves data whole, so each row breaks one thing only. Only the
  // first occurrence is replaced.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string copy = data;
    auto at = copy.find(from);
    // If the embedded text changes and the fragment is gone, this names it before replace throws
    // for the bad position.
    EXPECT_NE(at, std::string::npos) << from;
    copy.replace(at, from.size(), to);
    return copy;
  };
  struct Row {
    std::string data;
    BuildSettings settings;
    const char* error_part;
  };
  BuildSettings good = default_build_settings();
  BuildSettings bad_key = good;
  bad_key.update_pubkey = "bm90IGEga2V5";
  // Each row pairs one fault with a word its error must contain. The repeated productName shows
  // that a duplicate key is an error and not a silent override.
  const std::vector<Row> rows = {
      {with("\"0.9.32\"", "\"0.9\""), good, "semantic version"},
      {with("http://127.0.0.1:1420/", "ftp://example.com/"), good, "devUrl"},
      {with("\"label\": \"overlay\",", ""), good, "label"},
      {with("\"productName\": \"Tarvin\",", "\"productName\": \"Tarvin\", \"productName\": \"X\","), good, "context"},
      {data, bad_key, "updater"},
      {"{", good, "context"},
  };
  for (const Row& row : rows) {
    auto context = build_app_context_on_own_thread(row.data, row.settings);
    ASSERT_FALSE(context) << row.error_part;
    // Only a part of the message is matched, so the rest of its wording can change freely.
    EXPECT_NE(context.error().find(row.error_part), std::string::npos) << context.error();
  }
}

}  // namespace
}  // namespace velko
