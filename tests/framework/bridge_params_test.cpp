// The parameters of the framework's own rows decode with the texts and the
// leniency pages rely on: each row here answers what its parameter read.

#include <gtest/gtest.h>

#include "dispatch/dispatcher.hpp"
#include "framework/bridge_params.hpp"
#include "host/headless_app.hpp"

namespace velko {
namespace {

// Each row of the table has one parameter and a handler that echoes what was decoded, so the reply
// shows the decoded value and a rejection shows the parameter's own message.
TEST(BridgeParams, DecodeWithThePagesTextsAndLeniency) {
  HeadlessApp app;
  CommandTable rows;
  rows.add(
      "text", Mode::sync, [](std::string text) { return text; }, bridge::Text{"event"});
  rows.add(
      "position", Mode::sync, [](PhysicalPoint p) { return fmt::format("{},{}", p.x, p.y); }, bridge::Position{});
  // The optional id is turned into text so that an id that could not be read shows as "none"
  // instead of passing for a number.
  rows.add(
      "listener", Mode::sync,
      [](std::optional<std::uint64_t> id) { return id ? std::to_string(*id) : std::string("none"); },
      bridge::ListenerId{});
  rows.add(
      "exit_code", Mode::sync, [](int code) { return code; }, bridge::ExitCode{});
  rows.add(
      "payload", Mode::sync, [](std::optional<std::string> payload) { return payload.value_or("none"); },
      bridge::Payload{});
  // The label comes from the CommandCall built in the loop below, which is why empty arguments
  // still answer "overlay".
  rows.add(
      "caller", Mode::sync, [](std::string label) { return label; }, bridge::CallerLabel{});

  struct Case {
    const char* row;
    const char* arguments;
    bool resolved;
    const char* text;  // the JSON reply, or the rejection as a JSON string
  };
  const char* missing_event = R"("missing text argument `event`")";
  const char* bad_position = R"("set_position needs numbers `x` and `y`")";
  // Positions drop the fraction (10.9 becomes 10) and stop at the 32-bit limits, so 1e20 gives
  // 2147483647. A listener id that is negative, fractional or text reads as absent, and an
  // unusable exit code reads as 0; neither rejects. A payload of null is the text "null", while a
  // missing payload is no value. Its object keys keep the order they were written in.
  const Case cases[] = {
      {"text", R"({"event":"ping"})", true, R"("ping")"},
      {"text", R"({})", false, missing_event},
      {"text", R"({"event":7})", false, missing_event},
      {"text", R"({"event":null})", false, missing_event},
      {"position", R"({"x":10.9,"y":-3})", true, R"("10,-3")"},
      {"position", R"({"x":1e20,"y":-1e20})", true, R"("2147483647,-2147483648")"},
      {"position", R"({"x":1})", false, bad_position},
      {"position", R"({"x":"1","y":2})", false, bad_position},
      {"listener", R"({"eventId":7})", true, R"("7")"},
      {"listener", R"({"eventId":-7})", true, R"("none")"},
      {"listener", R"({"eventId":7.0})", true, R"("none")"},
      {"listener", R"({"eventId":"7"})", true, R"("none")"},
      {"listener", R"({})", true, R"("none")"},
      {"exit_code", R"({"code":3})", true, "3"},
      {"exit_code", R"({"code":-1})", true, "-1"},
      {"exit_code", R"({"code":2.5})", true, "0"},
      {"exit_code", R"({"code":"3"})", true, "0"},
      {"exit_code", R"({})", true, "0"},
      {"payload", R"({"payload":null})", true, R"("null")"},
      {"payload", R"({"payload":{"b":1,"a":[true]}})", true, R"("{\"b\":1,\"a\":[true]}")"},
      {"payload", R"({})", true, R"("none")"},
      {"caller", R"({})", true, R"("overlay")"},
  };
  for (const auto& c : cases) {
    auto arguments = parse_record(c.arguments);
    ASSERT_TRUE(arguments) << c.arguments;
    // Empty until the responder runs, which separates a command that never answered from one that
    // answered with empty text.
    std::optional<std::pair<bool, std::string>> answer;
    Responder responder([&](bool resolved, std::string text) { answer.emplace(resolved, std::move(text)); });
    // Dispatch must report true for the rejected cases too, since a rejection travels through the
    // responder. The rows are synchronous, so the answer has to be there once this returns.
    ASSERT_TRUE(dispatch_command(rows, app, CommandCall{c.row, *arguments, false, "overlay", responder})) << c.row;
    ASSERT_TRUE(answer) << c.row << " " << c.arguments;
    EXPECT_EQ(answer->first, c.resolved) << c.row << " " << c.arguments;
    EXPECT_EQ(answer->second, c.text) << c.row << " " << c.arguments;
  }
}

}  // namespace
}  // namespace velko
