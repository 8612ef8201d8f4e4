/*
 * Checks how a page's content security policy is built and put into its HTML. Addresses are first
 * cut down to origins, the origins fill the placeholders of a policy template read from JSON
 * rules, and the finished text goes into a meta element at the head of the document. The tests
 * follow that path step by step and compare exact text, so a change to the template or to the
 * order of sources shows up here. Input that cannot be used gives an empty origin, a dropped
 * source or refused rules.
 */
#include "framework/content_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velko {
namespace {

// An origin keeps scheme, host and port, with the scheme in lower case; path, query and fragment
// go. An empty result means the address is refused: no scheme, no host, a scheme such as
// javascript, or characters like ; ' , and @ that do not belong in a source and could change the
// policy's meaning.
TEST(ContentPolicy, OriginsOfBaseAddresses) {
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"https://relay.velko.invalid", "https://relay.velko.invalid"},
      {"http://127.0.0.1:47801/api/v1?x=1", "http://127.0.0.1:47801"},
      {"WSS://api.example.test#frag", "wss://api.example.test"},
      {"ws://[::1]:47803", "ws://[::1]:47803"},
      {"velko://scene/scene.html", "velko://scene"},
      {"", ""},
      {"relay.velko.invalid", ""},
      {"javascript://x", ""},
      {"https://", ""},
      {"https://a.test; script-src *", ""},
      {"https://a.test'", ""},
      {"https://user@a.test", ""},
      {"https://a.test,b.test", ""},
  };
  for (const auto& [address, origin] : rows) EXPECT_EQ(policy_origin(address), origin) << address;
}

TEST(ContentPolicy, NamesOnlyTheBuildsServices) {
  const PagePolicyRules& rules = page_policy_rules();
  // The lists are, in order, the sources to connect to, images, media and frames. The first holds
  // four entries but yields two origins: the text that is no address is dropped, and the second
  // 47801 address repeats an origin already listed.
  PolicySources sources{
      {"http://127.0.0.1:47801", "ws://127.0.0.1:47803/v1", "not an address", "http://127.0.0.1:47801/again"},
      {"http://127.0.0.1:47801"},
      {"http://127.0.0.1:47801/samples"},
      {"velko://scene"}};
  std::string policy = page_content_policy(rules, sources, "ab12");
  EXPECT_EQ(policy,
            "default-src 'none'; script-src 'self' 'nonce-ab12'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: http://127.0.0.1:47801; media-src 'self' data: blob: http://127.0.0.1:47801; "
            "font-src 'self' data:; connect-src 'self' data: blob: http://127.0.0.1:47801 ws://127.0.0.1:47803; "
            "frame-src velko://scene; worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'");
  // A nonce that could end its source expression is left out.
  EXPECT_NE(page_content_policy(rules, sources, "x' *").find("script-src 'self';"), std::string::npos);
  // Without services or frames: nothing reached, nothing but written documents framed.
  std::string alone = page_content_policy(rules, {}, "");
  // Empty lists add nothing after the fixed sources, but frame-src has no fixed source and so has
  // to fall back to 'none'.
  EXPECT_NE(alone.find("connect-src 'self' data: blob:; frame-src 'none';"), std::string::npos) << alone;
}

// The settings page shows the account picture, the catalog's logos and the
// voices' samples from the hosts that serve them; the other pages only what
// the relay serves.
TEST(ContentPolicy, OnlyThePagesThatNeedItShowOutsidePictures) {
  const PagePolicyRules& rules = page_policy_rules();
  // The first list is what pages connect to, and port 47804 appears only there. The settings page
  // must therefore draw its extra picture and media host from that list, leaving out the ws
  // address, and add https: at the end.
  PageAddresses addresses{{"http://127.0.0.1:47801", "ws://127.0.0.1:47803", "http://127.0.0.1:47804"},
                          {"http://127.0.0.1:47801"},
                          {"http://127.0.0.1:47801"}};
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"/settings.html",
       "img-src 'self' data: blob: http://127.0.0.1:47801 http://127.0.0.1:47804 https:; "
       "media-src 'self' data: blob: http://127.0.0.1:47801 http://127.0.0.1:47804 https:;"},
      {"/index.html",
       "img-src 'self' data: blob: http://127.0.0.1:47801; media-src 'self' data: blob: "
       "http://127.0.0.1:47801;"},
      {"/gallery.html",
       "img-src 'self' data: blob: http://127.0.0.1:47801; media-src 'self' data: blob: "
       "http://127.0.0.1:47801;"},
      {"/onboarding.html",
       "img-src 'self' data: blob: http://127.0.0.1:47801; media-src 'self' data: blob: "
       "http://127.0.0.1:47801;"},
  };
  for (const auto& [path, expected] : rows) {
    std::string policy = page_content_policy(rules, page_sources(rules, addresses, path, {}), "");
    EXPECT_NE(policy.find(expected), std::string::npos) << path << ": " << policy;
    // What a page may connect to does not depend on its path, so this part is the same for each
    // row.
    EXPECT_NE(policy.find("connect-src 'self' data: blob: http://127.0.0.1:47801 ws://127.0.0.1:47803 "
                          "http://127.0.0.1:47804; frame-src 'none';"),
              std::string::npos)
        << path << ": " << policy;
  }
}

// Both members are required and typed: policy must be text, and outsidePictures must be a list of
// text. One wrong element refuses the whole set of rules.
TEST(ContentPolicy, RulesThatCannotBeReadAreRefused) {
  const std::vector<const char*> rows = {
      "",
      "[]",
      R"({"outsidePictures": []})",
      R"({"policy": 1})",
      R"({"policy": "p", "outsidePictures": "/a"})",
      R"({"policy": "p", "outsidePictures": [1]})",
  };
  for (const char* text : rows) EXPECT_FALSE(parse_page_policy_rules(text).has_value()) << text;
  auto rules = parse_page_policy_rules(R"({"policy": "img-src{images}{images}", "outsidePictures": ["/a.html"]})");
  ASSERT_TRUE(rules.has_value());
  // Each placeholder is replaced by its list with a space before each source, so the template
  // writes no space itself. Repeats are removed within a list, not between two placeholders, hence
  // the same origin twice.
  EXPECT_EQ(page_content_policy(*rules, {{}, {"https://a.test/x"}, {}, {}}, ""),
            "img-src https://a.test https://a.test");
  EXPECT_EQ(rules->outside_pictures, std::vector<std::string>{"/a.html"});
}

// A policy in a meta element does not cover what comes before it in the document, so it has to
// precede the first script.
TEST(ContentPolicy, TheMetaElementComesFirstInTheHead) {
  const std::string meta = R"(<meta http-equiv="Content-Security-Policy" content="P">)";
  // Tags are matched whatever their letter case or attributes, and <header> must not be taken for
  // <head>. Without a head, one is made after <html>; without either tag, the element follows the
  // doctype or, failing that, starts the text.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"<!doctype html><html><head><script src=a.js></script></head></html>",
       "<!doctype html><html><head>" + meta + "<script src=a.js></script></head></html>"},
      {"<HTML lang=es><HEAD data-x=1>\n<title>t</title></HEAD>",
       "<HTML lang=es><HEAD data-x=1>" + meta + "\n<title>t</title></HEAD>"},
      {"<html><body><header>h</header></body></html>",
       "<html><head>" + meta + "</head><body><header>h</header></body></html>"},
      {"<!doctype html><p>x", "<!doctype html>" + meta + "<p>x"},
      {"<p>x", meta + "<p>x"},
  };
  // The policy is just "P" here, because only the position of the element is under test.
  for (const auto& [html, expected] : rows) EXPECT_EQ(with_content_policy(html, "P"), expected) << html;
}

}  // namespace
}  // namespace velko
