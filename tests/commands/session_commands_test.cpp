/*
 * Checks the session token commands against an in-memory secret store that the fixture hands to
 * the app. Calls go through the dispatcher and the app's loop, and the store's contents, the
 * recorded events and the options used to open the store are then compared. The store outlives a
 * single call, so the steps of a test build on one another.
 */
#include <gtest/gtest.h>

#include "commands/all_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "host/headless_app.hpp"
#include "platform/sim/platform_sim.hpp"
#include "platform/sim/secret_store_sim.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;

class SessionRows : public ::testing::Test {
 protected:
  SessionRows() : app_(AppPaths{}, platform()) {}

  Platform platform() {
    Platform p = simulated_platform();
    // Records the options of each opening and returns the same store, so a token set by one call
    // is seen by the next.
    p.open_secret_store = [this](const SecretStoreOptions& options) {
      options_seen_.push_back(options);
      return store_;
    };
    return p;
  }

  // {resolved, JSON text of the answer or of the rejection}
  std::pair<bool, std::string> call(const std::string& name, const std::string& arguments) {
    // Empty until the posted task fills it, which is how the wait below tells an answer from
    // silence.
    auto answer = std::make_shared<std::optional<std::pair<bool, std::string>>>();
    Responder responder([this, answer](bool ok, std::string text) {
      app_.ui().post([answer, ok, text = std::move(text)] { *answer = {ok, text}; });
    });
    auto args = parse_record(arguments);
    EXPECT_TRUE(args) << arguments;
    EXPECT_TRUE(dispatch_command(table_, app_, CommandCall{name, *args, false, "settings", responder}));
    app_.loop().run_until([&] { return answer->has_value(); }, 30s);
    return answer->value_or(std::pair<bool, std::string>{false, "no answer"});
  }

  // Counts only the session events with an empty target.
  std::size_t changes() const {
    std::size_t count = 0;
    for (const auto& event : app_.events()) count += event.name == "session-changed" && event.target.empty();
    return count;
  }

  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  std::vector<SecretStoreOptions> options_seen_;
  HeadlessApp app_;
  CommandTable table_ = build_command_table();
};

TEST_F(SessionRows, SetGetAndClearAnnounceEveryChange) {
  EXPECT_EQ(call("get_session_token", "{}"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("set_session_token", R"({"token":"tok-1"})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(call("get_session_token", "{}"), std::make_pair(true, std::string("\"tok-1\"")));
  // Null, the empty text and a missing key all have to clear the token.
  for (const char* cleared : {R"({"token":null})", R"({"token":""})", "{}"}) {
    ASSERT_TRUE(call("set_session_token", R"({"token":"tok-2"})").first);
    EXPECT_EQ(call("set_session_token", cleared).first, true) << cleared;
    EXPECT_EQ(call("get_session_token", "{}").second, "null") << cleared;
  }
  // One from the first set, plus three rounds of a set and a clear: 1 + 3 * 2 = 7.
  EXPECT_EQ(changes(), 7u);
  ASSERT_FALSE(options_seen_.empty());
  EXPECT_EQ(options_seen_.front().schema, "com.tarvin.app.Sesion");
  EXPECT_EQ(options_seen_.front().key, VELKO_RELAY_BASE);
}

TEST_F(SessionRows, AStoreThatFailsReadsAsSignedOutAndRefusesWrites) {
  ASSERT_TRUE(call("set_session_token", R"({"token":"tok-1"})").first);
  store_->fail_with("el llavero está cerrado");
  // A failed read answers null as if signed out, while a failed write is rejected with the store's
  // text.
  EXPECT_EQ(call("get_session_token", "{}"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("set_session_token", R"({"token":"tok-2"})"),
            std::make_pair(false, std::string("\"el llavero está cerrado\"")));
  // Still the one from before the failure: a refused write announces nothing.
  EXPECT_EQ(changes(), 1u);
  EXPECT_FALSE(call("set_session_token", R"({"token":5})").first);
}

}  // namespace
}  // namespace velko
