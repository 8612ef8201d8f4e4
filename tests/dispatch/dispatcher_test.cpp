/*
 * Runs commands through dispatch_command inside a headless application and checks the exact text
 * that comes back and whether it counts as a resolution or a rejection. The fixture fills a
 * CommandTable with tiny handlers, and its call helper parses the arguments, dispatches, then
 * turns the UI loop until the responder has filled an Answer. Tests that care about when an answer
 * arrives build their own Responder instead of using that helper. The last two tests dispatch
 * against build_command_table, so they exercise rows the fixture did not register.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/overlay_pinned.hpp"
#include "commands/all_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "host/headless_app.hpp"

namespace velko {
namespace {

// What a responder reported. The other two fields mean something only once answered is true; for a
// command that was not handled all three keep their defaults.
struct Answer {
  bool answered = false;
  bool resolved = false;
  std::string text;
};

// GoogleTest constructs a new fixture for each test, so calls_ starts at zero and a state managed
// on app_ in one test is not there in the next.
class Dispatcher : public ::testing::Test {
 protected:
  // Every row lists one arg or injected marker per handler parameter, in the same order as the
  // parameters. The key given to arg is the one that appears in the rejection texts expected
  // further down, so renaming it changes those texts too.
  Dispatcher() : app_(AppPaths{}) {
    table_.add(
        "take_int", Mode::sync, [](std::int32_t n) { return n; }, arg<std::int32_t>("count"));
    table_.add(
        "take_u64", Mode::sync, [](std::uint64_t n) { return n; }, arg<std::uint64_t>("timeoutMs"));
    table_.add(
        "take_f64", Mode::sync, [](double x) { return x; }, arg<double>("x"));
    table_.add(
        "take_two", Mode::sync, [](const std::string& a, bool b) { return a + (b ? "!" : "?"); },
        arg<std::string>("text"), arg<bool>("enabled"));
    table_.add(
        "take_optional", Mode::sync, [](std::optional<std::string> s) { return s.value_or("<none>"); },
        arg<std::optional<std::string>>("sheet"));
    // A Json parameter accepts null as a value but still needs its key: {"item":null} answers
    // null, while {} is rejected.
    table_.add(
        "take_value", Mode::sync, [](Json item) { return item; }, arg<Json>("item"));
    table_.add(
        "take_list", Mode::sync, [](std::vector<std::string> v) { return v.size(); },
        arg<std::vector<std::string>>("paths"));
    table_.add("count_calls", Mode::sync, [this] { ++calls_; });
    // The error of the returned expected becomes the rejection as it stands, with no prefix naming
    // the command, unlike decoding errors and thrown exceptions.
    table_.add("fail_text", Mode::sync,
               []() -> std::expected<void, std::string> { return std::unexpected("sin-microfono"); });
    table_.add_async(
        "async_echo", FaultAnswer::reject, [](const std::string& s) { return s; }, arg<std::string>("text"));
    // Workers that answer by themselves from the UI loop, after dispatch has
    // returned; the asynchronous one only once its pool task has ended, so the
    // dispatcher's check for a missing answer has run by then.
    table_.add(
        "answer_later", Mode::sync,
        [this](const Responder& responder, const std::string& s) {
          // The closure takes copies of the responder and the text, because the handler's
          // reference parameters may no longer refer to anything when the loop runs it. Returning
          // Deferred says that the return value is not the answer.
          app_.ui().post([responder, s] { responder.resolve(reply_text(s)); });
          return Deferred{};
        },
        injected::responder, arg<std::string>("text"));
    table_.add_async(
        "async_answer_later", FaultAnswer::reject,
        [this](const Responder& responder, const std::string& s) {
          app_.ui().post([this, responder, s] {
            // The pool task posts this closure while it is still running, so the UI loop could
            // reach it first. Draining the pool here fixes the order instead of leaving it to
            // timing.
            app_.blocking_pool().wait_idle();
            responder.resolve(reply_text(s));
          });
          return Deferred{};
        },
        injected::responder, arg<std::string>("text"));
    // The same throwing body goes in under three names, so a difference between the answers can
    // come only from the FaultAnswer: a rejection carrying the exception's text, a null, or a 0.
    for (auto [name, fault] :
         {std::pair{"fault_reject", FaultAnswer::reject}, std::pair{"fault_null", FaultAnswer::null},
          std::pair{"fault_zero", FaultAnswer::zero}}) {
      table_.add_async(name, fault, []() -> int { throw std::runtime_error("se rompió"); });
    }
  }

  // Dispatches one command and waits for its answer. The Answer is held by shared_ptr because a
  // reply that comes after the wait has timed out would otherwise write into a stack frame that is
  // gone.
  Answer call(const std::string& name, const std::string& arguments, bool* handled = nullptr) {
    auto shared = std::make_shared<Answer>();
    Responder responder([this, shared](bool ok, std::string text) {
      // For asynchronous commands the responder can be called on a pool thread. Posting the writes
      // to the UI loop means they happen while run_until turns it, so the predicate does not race
      // with them.
      app_.ui().post([shared, ok, text = std::move(text)] {
        shared->answered = true;
        shared->resolved = ok;
        shared->text = text;
      });
    });
    auto args = parse_record(arguments);
    EXPECT_TRUE(args) << arguments;
    const bool was_handled = dispatch_command(table_, app_, CommandCall{name, *args, false, "overlay", responder});
    if (handled != nullptr) *handled = was_handled;
    // A command that was not handled gets no answer, so waiting for one would use up the full 30
    // seconds.
    if (was_handled) app_.loop().run_until([&] { return shared->answered; }, std::chrono::seconds(30));
    return *shared;
  }

  HeadlessApp app_;
  CommandTable table_;
  int calls_ = 0;
};

// Compares whole replies, wording included. 3000000000 is an integer above the i32 maximum of
// 2147483647, so it is an invalid value, while 5.0 is an invalid type even though it is a whole
// number. An array such as [7] has no keys, so it fails as a missing key. Objects come back with
// their keys sorted at every depth.
TEST_F(Dispatcher, DecodingTable) {
  struct Case {
    const char* name;
    const char* arguments;
    bool resolved;
    const char* text;  // the JSON reply, or the rejection as a JSON string
  };
  const Case cases[] = {
      {"take_int", R"({"count":7})", true, "7"},
      {"take_int", R"({"count":-2147483648})", true, "-2147483648"},
      {"take_int", R"({"count":12.5})", false,
       R"("invalid args `count` for command `take_int`: invalid type: floating point `12.5`, expected i32")"},
      {"take_int", R"({"count":5.0})", false,
       R"("invalid args `count` for command `take_int`: invalid type: floating point `5.0`, expected i32")"},
      {"take_int", R"({"count":3000000000})", false,
       R"("invalid args `count` for command `take_int`: invalid value: integer `3000000000`, expected i32")"},
      {"take_int", R"({"count":"7"})", false,
       R"("invalid args `count` for command `take_int`: invalid type: string \"7\", expected i32")"},
      {"take_int", R"({})", false,
       R"("invalid args `count` for command `take_int`: command take_int missing required key count")"},
      {"take_int", R"([7])", false,
       R"("invalid args `count` for command `take_int`: command take_int missing required key count")"},
      {"take_u64", R"({"timeoutMs":-1})", false,
       R"("invalid args `timeoutMs` for command `take_u64`: invalid value: integer `-1`, expected u64")"},
      {"take_u64", R"({"timeoutMs":18446744073709551615})", true, "18446744073709551615"},
      {"take_f64", R"({"x":12})", true, "12.0"},
      {"take_f64", R"({"x":null})", false,
       R"("invalid args `x` for command `take_f64`: invalid type: null, expected f64")"},
      // The first parameter in declared order is the one named.
      {"take_two", R"({"text":1,"enabled":"no"})", false,
       R"("invalid args `text` for command `take_two`: invalid type: integer `1`, expected a string")"},
      {"take_two", R"({"text":null,"enabled":true})", false,
       R"("invalid args `text` for command `take_two`: invalid type: null, expected a string")"},
      {"take_two", R"({"enabled":true,"text":"a","extra":[1]})", true, R"("a!")"},
      {"take_optional", R"({"sheet":null})", true, R"("<none>")"},
      {"take_optional", R"({})", true, R"("<none>")"},
      {"take_optional", R"({"sheet":"Hoja"})", true, R"("Hoja")"},
      {"take_value", R"({"item":null})", true, "null"},
      {"take_value", R"({"item":{"b":{"d":1,"c":2},"a":[{"y":1,"x":2}]}})", true,
       R"({"a":[{"x":2,"y":1}],"b":{"c":2,"d":1}})"},
      {"take_value", R"({})", false,
       R"("invalid args `item` for command `take_value`: command take_value missing required key item")"},
      {"take_list", R"({"paths":["a","b"]})", true, "2"},
      {"take_list", R"({"paths":["a",2]})", false,
       R"("invalid args `paths` for command `take_list`: invalid type: integer `2`, expected a string")"},
      {"fail_text", R"({})", false, R"("sin-microfono")"},
      {"async_echo", R"({"text":"hola"})", true, R"("hola")"},
      {"async_echo", R"({})", false,
       R"("invalid args `text` for command `async_echo`: command async_echo missing required key text")"},
      {"answer_later", R"({"text":"luego"})", true, R"("luego")"},
      {"answer_later", R"({})", false,
       R"("invalid args `text` for command `answer_later`: command answer_later missing required key text")"},
      {"async_answer_later", R"({"text":"luego"})", true, R"("luego")"},
      {"fault_reject", R"({})", false, R"("task `fault_reject` failed: se rompió")"},
      {"fault_null", R"({})", true, "null"},
      {"fault_zero", R"({})", true, "0"},
  };
  for (const auto& c : cases) {
    const Answer answer = call(c.name, c.arguments);
    // Stops at the first row without an answer, since the comparisons below would only see default
    // values.
    ASSERT_TRUE(answer.answered) << c.name << " " << c.arguments;
    EXPECT_EQ(answer.resolved, c.resolved) << c.name << " " << c.arguments;
    EXPECT_EQ(answer.text, c.text) << c.name << " " << c.arguments;
  }
}

TEST_F(Dispatcher, UnknownNamesAreNotHandledAndRunNothing) {
  // Starts as true so that the false expected below has to be written by the dispatch.
  bool handled = true;
  call("count_call", "{}", &handled);
  EXPECT_FALSE(handled);
  // Differs from the registered name in case alone, which shows that names are matched exactly;
  // the call before it is one letter short.
  call("COUNT_CALLS", "{}", &handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
  // A handler without parameters looks up no keys, so an array in place of an object does no harm.
  call("count_calls", "[]", &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(calls_, 1);
}

// Even an error found while decoding must not be answered from inside dispatch_command when the
// command is asynchronous. The flag is atomic because a pool thread sets it while the test thread
// reads it.
TEST_F(Dispatcher, AsyncArgumentErrorsArriveAfterDispatchReturned) {
  std::atomic<bool> answered{false};
  Responder responder([&](bool, std::string) { answered = true; });
  // Keep the pool busy so the task cannot have run when dispatch returns.
  std::promise<void> release;
  auto gate = release.get_future().share();
  // With up to 64 workers, each one is held by a waiting task and async_echo stays queued behind
  // them. The future is shared so that a single set_value frees them all.
  for (int i = 0; i < 64; ++i) app_.blocking_pool().submit([gate] { gate.wait(); });
  // The empty object lacks the "text" key, so this call will be rejected, yet dispatch returns
  // true: the result says that the name was found, not that the arguments were good.
  EXPECT_TRUE(dispatch_command(table_, app_, CommandCall{"async_echo", Record::object(), false, "overlay", responder}));
  EXPECT_FALSE(answered);
  release.set_value();
  // No UI loop is turned here, so the answer has to come from the pool task itself before the pool
  // is idle.
  app_.blocking_pool().wait_idle();
  EXPECT_TRUE(answered);
}

// Nothing has been managed on app_, so the injected parameter of get_settings cannot be supplied.
// The responder writes straight to a local and no loop runs, which means the rejection has to
// arrive before dispatch_command returns.
TEST_F(Dispatcher, MissingManagedStateIsNamedInTheRejection) {
  const CommandTable rows = build_command_table();
  Answer answer;
  Responder responder([&](bool ok, std::string text) { answer = {true, ok, std::move(text)}; });
  ASSERT_TRUE(dispatch_command(rows, app_, CommandCall{"get_settings", Record::object(), false, "overlay", responder}));
  EXPECT_FALSE(answer.resolved);
  EXPECT_NE(answer.text.find("`state`"), std::string::npos);
  EXPECT_NE(answer.text.find("`get_settings`"), std::string::npos);
}

TEST_F(Dispatcher, PinningRowsStoreTheFlagAndLevelReadsZeroAtRest) {
  const CommandTable rows = build_command_table();
  auto pinned = std::make_shared<OverlayPinned>();
  // The state is registered before any dispatch, and the test keeps its own pointer to the same
  // object so it can see the flag the handlers write.
  app_.states().manage(pinned);
  std::vector<std::string> replies;
  const auto run = [&](const char* name) {
    Responder responder([&](bool, std::string text) { replies.push_back(text); });
    dispatch_command(rows, app_, CommandCall{name, Record::object(), false, "overlay", responder});
  };
  // Each command runs twice in a row to show that it sets the flag to a fixed value and does not
  // toggle it.
  for (const char* name : {"pin_overlay_here", "pin_overlay_here"}) {
    run(name);
    EXPECT_TRUE(pinned->pinned);
  }
  for (const char* name : {"unpin_overlay", "unpin_overlay"}) {
    run(name);
    EXPECT_FALSE(pinned->pinned);
  }
  EXPECT_EQ(replies, std::vector<std::string>(4, "null"));
  Answer level;
  dispatch_command(
      rows, app_,
      CommandCall{"recording_level", Record(nullptr), false, "overlay", Responder([&](bool ok, std::string text) {
                    level = {true, ok, text};
                  })});
  // A floating-point zero keeps its decimal in the reply, just as 12 comes back as "12.0" from
  // take_f64.
  EXPECT_EQ(level.text, "0.0");
}

}  // namespace
}  // namespace velko
