/*
 * Checks signature verification, the acceptance of update packages and the reading of feed
 * answers, with keys generated during the run. A TestSigner supplies both sides: its public key
 * goes through the parser and its signature files go to the verifier. The package test adds a
 * second condition on top of a valid signature, namely the words of the signed comment. The feed
 * test needs no keys, because read_update_answer is given only a status, a body and the running
 * version.
 */
#include <gtest/gtest.h>

#include "framework/minisign.hpp"
#include "framework/minisign_writer.hpp"
#include "framework/update_feed.hpp"

namespace velko {
namespace {

using testing_support::TestSigner;

// Covers both signature forms: with prehashed true the signer signs a hash of the package, with
// false the package bytes themselves. The verifier is not told which; it has to learn that from
// the signature file.
TEST(Minisign, VerifiesPlainAndPrehashedSignatures) {
  TestSigner signer;
  auto key = parse_minisign_public_key_base64(signer.public_key_base64());
  ASSERT_TRUE(key) << key.error();
  const std::string package = "paquete de actualización\x01\x02";
  for (bool prehashed : {true, false}) {
    std::string signature = signer.signature_file(package, prehashed);
    EXPECT_TRUE(verify_minisign(*key, package, signature)) << prehashed;
    std::string flipped = package;
    // Changes the lowest bit of one character, 'u' (0x75) to 't' (0x74), so the length stays the
    // same and only the content can give the change away.
    flipped[3] = static_cast<char>(flipped[3] ^ 1);
    EXPECT_FALSE(verify_minisign(*key, flipped, signature)) << prehashed;
  }
}

TEST(Minisign, RefusesTamperedOrForeignSignatures) {
  TestSigner signer;
  TestSigner stranger;
  auto key = *parse_minisign_public_key_base64(signer.public_key_base64());
  const std::string package = "binario";
  std::string good = signer.signature_file(package);
  auto replace_line = [&](std::string text, std::size_t index, std::string line) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    lines[index] = std::move(line);
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
  };
  struct Row {
    const char* what;
    std::string signature;
  };
  TestSigner other_id = stranger;
  other_id.key_id = signer.key_id;  // same id, other key
  // The swapped trusted comment leaves the package signature valid, so that row passes only if the
  // verifier also checks the global signature on the last line.
  const std::vector<Row> rows = {
      {"trusted comment swapped", replace_line(good, 2, "trusted comment: timestamp:1\tfile:otro")},
      {"other key", stranger.signature_file(package)},
      {"other key, same id", other_id.signature_file(package)},
      {"truncated", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"not base64", replace_line(good, 1, "***")},
  };
  for (const Row& row : rows) EXPECT_FALSE(verify_minisign(key, package, row.signature)) << row.what;
  // The untouched signature must still verify; otherwise the refusals above could come from a bad
  // key or package and would prove nothing.
  EXPECT_TRUE(verify_minisign(key, package, good));
}

TEST(UpdatePackage, TheSignedCommentMustNameThisPlatformThisFileAndTheOfferedNewerVersion) {
  // The feed may lie about the version and serve another platform's signed
  // package; only the signed comment is believed.
  TestSigner signer;
  // The same bytes are signed with the right key in each row, so acceptance depends only on the
  // comment, the offered version and the running version 0.9.32.
  const std::string package = "binario";
  const auto current = *parse_semantic_version("0.9.32");
  // The whole signature file is base64-encoded once more, the form in which a feed carries it
  // inside JSON.
  const auto signed_with = [&](std::string comment) {
    return TestSigner::b64(signer.signature_file(package, true, comment));
  };
  // Ends in a space so that a row can append its version word directly.
  const std::string here = "target:linux arch:x86_64 file:tarvin ";
  struct Row {
    const char* what;
    std::string comment;
    std::string offered;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"the offered version, newer", "timestamp:1700000000\ttarget:linux\tarch:x86_64\tfile:tarvin\tversion:1.0.0",
       "1.0.0", true},
      {"the words in another order", "version:1.0.0 file:tarvin arch:x86_64 target:linux", "1.0.0", true},
      {"a leading v in the feed", here + "version:1.0.0", "v1.0.0", true},
      {"no version signed", "timestamp:1700000000\ttarget:linux\tarch:x86_64\tfile:tarvin", "1.0.0", false},
      {"an old package offered as new", here + "version:0.9.20", "1.0.0", false},
      {"the running version itself", here + "version:0.9.32", "0.9.32", false},
      {"an older version, offered as itself", here + "version:0.9.1", "0.9.1", false},
      {"two versions signed", here + "version:1.0.0 version:0.9.1", "1.0.0", false},
      {"a version that is not one", here + "version:nueva", "nueva", false},
      {"a longer word is no match", here + "version:1.0.0.1", "1.0.0", false},
      {"another platform's package", "target:windows file:tarvin.exe version:2.0.0", "2.0.0", false},
      {"another platform, this file name", "target:windows arch:x86_64 file:tarvin version:2.0.0", "2.0.0", false},
      {"another architecture", "target:linux arch:aarch64 file:tarvin version:2.0.0", "2.0.0", false},
      {"another file", "target:linux arch:x86_64 file:velko-call version:2.0.0", "2.0.0", false},
      {"no platform signed", "timestamp:1700000000\tfile:tarvin\tversion:1.0.0", "1.0.0", false},
      {"no architecture signed", "target:linux file:tarvin version:1.0.0", "1.0.0", false},
      {"no file signed", "target:linux arch:x86_64 version:1.0.0", "1.0.0", false},
      {"two platforms signed", here + "target:windows version:1.0.0", "1.0.0", false},
      {"a longer platform word", "target:linux-musl arch:x86_64 file:tarvin version:1.0.0", "1.0.0", false},
  };
  for (const Row& row : rows) {
    const auto verified =
        verify_update_package(signer.public_key_base64(), package, signed_with(row.comment), row.offered, current);
    EXPECT_EQ(verified.has_value(), row.accepted) << row.what << (verified ? "" : ": " + verified.error());
  }
}

TEST(Minisign, MalformedPublicKeys) {
  // A key file needs a comment line and a key line. Four base64 characters such as AAAA give 3
  // bytes, where a key takes 42.
  for (const char* text : {"", "untrusted comment: x\n", "untrusted comment: x\nAAAA\n", "RWQ\nRWQ\n"})
    EXPECT_FALSE(parse_minisign_public_key(text)) << text;
  // The percent sign is outside the base64 alphabet, so this fails at the outer encoding, before
  // there is a key file to read.
  EXPECT_FALSE(parse_minisign_public_key_base64("%%%"));
}

TEST(UpdateFeed, AnswersAndEndpoint) {
  EXPECT_EQ(
      fill_update_endpoint("http://h/update/{{target}}/{{arch}}/{{current_version}}", "linux", "x86_64", "0.9.32"),
      "http://h/update/linux/x86_64/0.9.32");
  SemanticVersion current = *parse_semantic_version("0.9.32");
  struct Row {
    int status;
    const char* body;
    const char* expected;  // "none", "error" or the offered version
  };
  // A 200 answer with an equal or older version is no error, just no update. The pre-release
  // 0.9.33-rc.1 still counts as newer than 0.9.32 because the patch number decides first, and
  // v1.0.0 is reported as the feed wrote it.
  const std::vector<Row> rows = {
      {204, "", "none"},
      {200, R"({"version":"0.9.33","url":"http://h/p","signature":"c2ln","notes":"n","pub_date":"2026-11-01"})",
       "0.9.33"},
      {200, R"({"version":"v1.0.0","url":"http://h/p","signature":"c2ln"})", "v1.0.0"},
      {200, R"({"version":"0.9.32","url":"http://h/p","signature":"c2ln"})", "none"},
      {200, R"({"version":"0.9.31","url":"http://h/p","signature":"c2ln"})", "none"},
      {200, R"({"version":"0.9.33-rc.1","url":"http://h/p","signature":"c2ln"})", "0.9.33-rc.1"},
      {200, R"({"version":"nueva","url":"http://h/p","signature":"c2ln"})", "error"},
      {200, R"({"version":"1.0.0","signature":"c2ln"})", "error"},
      {200, R"({"version":"1.0.0","url":"http://h/p"})", "error"},
      {200, "[1]", "error"},
      {200, "no es json", "error"},
      {404, "", "error"},
      {500, R"({"version":"1.0.0"})", "error"},
  };
  for (const Row& row : rows) {
    auto answer = read_update_answer(row.status, row.body, current);
    // Flattens two layers into one word: no outer value is an error, an empty inner optional means
    // no update, and otherwise the offer's version is taken.
    std::string got = !answer ? "error" : !*answer ? "none" : (*answer)->version;
    EXPECT_EQ(got, row.expected) << row.status << " " << row.body;
  }
  // Row 1 is the one with notes and a date, so the optional fields appear in the JSON as well.
  auto offer = *read_update_answer(200, rows[1].body, current);
  Record json = to_json_record(*offer);
  // Comparing text rather than values also fixes the order of the keys. The feed's notes and
  // pub_date become body and date, while url and signature appear only inside rawJson.
  EXPECT_EQ(
      to_compact(json),
      R"({"version":"0.9.33","currentVersion":"0.9.32","date":"2026-11-01","body":"n","rawJson":{"version":"0.9.33","url":"http://h/p","signature":"c2ln","notes":"n","pub_date":"2026-11-01"}})");
}

}  // namespace
}  // namespace velko
