// What a document-serving helper holds: the most recently used documents
// within a bound on their memory, a changed file's old version dropped; and
// the frames its requests travel in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/held_documents_linux.hpp"
#include "platform/linux/helper_frames_linux.hpp"

namespace velko {
namespace {

std::vector<std::string> held_names(const HeldDocuments& held, const std::vector<std::string>& candidates) {
  std::vector<std::string> names;
  for (const auto& name : candidates) {
    if (held.holds(name)) names.push_back(name);
  }
  return names;
}

TEST(HeldDocuments, TheLeastRecentlyUsedGoFirstPastTheBound) {
  HeldDocuments held(100);
  held.add("a", "1", std::string(30, 'a'));
  held.add("b", "1", std::string(30, 'b'));
  held.add("c", "1", std::string(30, 'c'));
  EXPECT_EQ(held.memory(), 90u);
  // Used again, a is now the most recent; b is the least.
  ASSERT_NE(held.find("a", "1"), nullptr);
  EXPECT_EQ(held.find("a", "1")->bytes, std::string(30, 'a'));
  held.charge("c", 50);
  EXPECT_EQ(held_names(held, {"a", "b", "c"}), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(held.memory(), 80u);
  // One that alone passes the bound is not held either.
  held.add("d", "1", "d");
  held.charge("d", 101);
  EXPECT_EQ(held.count(), 0u);
  EXPECT_EQ(held.memory(), 0u);
  EXPECT_EQ(held.drops(), 4u);
}

TEST(HeldDocuments, AnotherVersionOfAFileReplacesTheOneHeld) {
  HeldDocuments held(1000);
  held.add("informe.pdf", "v1", "viejo");
  held.add("otro.pdf", "v1", "otro");
  // Asked for by another version, the old one is dropped.
  EXPECT_EQ(held.find("informe.pdf", "v2"), nullptr);
  EXPECT_FALSE(held.holds("informe.pdf"));
  EXPECT_EQ(held.memory(), 4u);
  held.add("informe.pdf", "v2", "nuevo");
  held.add("informe.pdf", "v3", "otra vez");
  EXPECT_EQ(held.count(), 2u);
  EXPECT_EQ(held.memory(), 12u);
  ASSERT_NE(held.find("informe.pdf", "v3"), nullptr);
  EXPECT_EQ(held.find("informe.pdf", "v3")->bytes, "otra vez");
}

TEST(HelperFrames, RequestsComeBackAsSentAndDamagedOnesAreRefused) {
  const helper_frames::Request request{9, 1024, true, "/home/ana/informe\n.pdf", "1:2 3", {"range", "12", "14"}};
  const std::string payload = helper_frames::encode(request);
  const auto decoded = helper_frames::decode(payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->processor_seconds, 9u);
  EXPECT_EQ(decoded->output_bytes, 1024u);
  EXPECT_TRUE(decoded->bytes_follow);
  EXPECT_EQ(decoded->document, request.document);
  EXPECT_EQ(decoded->version, request.version);
  EXPECT_EQ(decoded->arguments, request.arguments);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{20}, payload.size() - 1}) {
    EXPECT_FALSE(helper_frames::decode(payload.substr(0, cut))) << cut;
  }
  EXPECT_FALSE(helper_frames::decode(payload + "x"));
  const std::string frame = helper_frames::frame(helper_frames::kAnswer, "hola");
  EXPECT_EQ(frame.size(), helper_frames::kHeaderSize + 4);
  EXPECT_EQ(helper_frames::payload_length(frame), 4u);
}

}  // namespace
}  // namespace velko
