#include "framework/content_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velko {
namespace {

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
  std::vector<std::string> connect = {"http://127.0.0.1:47801", "ws://127.0.0.1:47803/v1", "not an address",
                                      "http://127.0.0.1:47801/again"};
  std::vector<std::string> images = {"http://127.0.0.1:47801"};
  std::vector<std::string> frames = {"velko://scene"};
  std::string policy = page_content_policy(connect, images, frames, "ab12");
  EXPECT_EQ(policy,
            "default-src 'none'; script-src 'self' 'nonce-ab12'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob: http://127.0.0.1:47801; media-src 'self' data: blob:; font-src 'self' data:; "
            "connect-src 'self' data: blob: http://127.0.0.1:47801 ws://127.0.0.1:47803; frame-src velko://scene; "
            "worker-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'");
  // A nonce that could end its source expression is left out.
  EXPECT_NE(page_content_policy(connect, images, frames, "x' *").find("script-src 'self';"), std::string::npos);
  // Without services or frames: nothing reached, nothing but written documents framed.
  std::string alone = page_content_policy({}, {}, {}, "");
  EXPECT_NE(alone.find("connect-src 'self' data: blob:; frame-src 'none';"), std::string::npos) << alone;
}

TEST(ContentPolicy, TheMetaElementComesFirstInTheHead) {
  const std::string meta = R"(<meta http-equiv="Content-Security-Policy" content="P">)";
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
  for (const auto& [html, expected] : rows) EXPECT_EQ(with_content_policy(html, "P"), expected) << html;
}

}  // namespace
}  // namespace velko
