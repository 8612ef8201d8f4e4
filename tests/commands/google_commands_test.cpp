/*
 * Runs the Google commands end to end: a headless app is built over a simulated clock, loopback
 * network and launcher, and JSON arguments go through the command table and the dispatcher. A
 * responder posts the outcome to the app's UI queue, and the loop runs until it lands or the time
 * limit passes. Two tests pin the exact text of refusals for malformed arguments, then check
 * accepted calls. The other two script what the browser sends back, or make the launch or the
 * browser fail, and this has to be set up before the command is called.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/all_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "documents/sign_in_fixture.hpp"
#include "host/headless_app.hpp"
#include "platform/sim/clock_sim.hpp"
#include "platform/sim/loopback_sim.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;

// The defaults stand for a call that was never answered. Such a call also has `resolved` false, so
// a real rejection is told apart only by testing `answered` as well.
struct Answer {
  bool answered = false;
  bool resolved = false;
  std::string text;  // the JSON reply, or the rejection as a JSON string
};

class GoogleRows : public ::testing::Test {
 protected:
  // `platform()` runs while `app_` is being initialised and reads `clock_`, `network_` and
  // `launcher_`. They are declared above `app_` and so already exist; moving `app_` above them
  // would read pointers that are not yet constructed.
  GoogleRows() : app_(AppPaths{}, platform()) {}

  // Swaps three parts of the simulated platform for the fixture's own objects, so a test can
  // script them and inspect them while the app uses them. The clock handed over is the one
  // `network_` was built on, which keeps both on the same time.
  Platform platform() {
    Platform p = simulated_platform();
    p.clock = clock_;
    p.loopback = network_;
    p.launcher = launcher_;
    return p;
  }

  Answer call(const std::string& name, const std::string& arguments) {
    // Held by the responder and by the posted task as well, so a reply that comes after the wait
    // has given up still writes to live memory.
    auto shared = std::make_shared<Answer>();
    Responder responder([this, shared](bool ok, std::string text) {
      // Posted instead of stored directly, so the write is made from the queue that the loop below
      // runs, even if the responder is called elsewhere.
      app_.ui().post([shared, ok, text = std::move(text)] { *shared = {true, ok, std::move(text)}; });
    });
    auto args = parse_record(arguments);
    EXPECT_TRUE(args) << arguments;
    // Expected to be true for refused calls too: a refusal comes through the responder, not
    // through this return value.
    EXPECT_TRUE(dispatch_command(table_, app_, CommandCall{name, *args, false, "overlay", responder}));
    // The outcome of the wait is not checked here. A call that runs out of time returns the
    // default `Answer`, and the callers' own checks report it.
    app_.loop().run_until([&] { return shared->answered; }, 30s);
    return *shared;
  }

  // Demands an answer that is a rejection, so a timeout fails here too. The JSON string is
  // decoded, which lets the tables hold plain text; a reply that is not a JSON string is returned
  // raw, so the comparison shows it whole.
  std::string rejection(const std::string& name, const std::string& arguments) {
    const Answer answer = call(name, arguments);
    EXPECT_TRUE(answer.answered && !answer.resolved) << arguments << " -> " << answer.text;
    auto text = parse_record(answer.text);
    return text && text->is_string() ? text->get<std::string>() : answer.text;
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<SimulatedLoopback> network_ = std::make_shared<SimulatedLoopback>(clock_);
  // Starts with no clients; a test adds them to `clients` before it calls the sign-in. It must
  // stay above `launcher_`, which takes its player from it.
  testing::SimulatedBrowser browser_{network_, {}, {}};
  std::shared_ptr<testing::ScriptedLauncher> launcher_ = std::make_shared<testing::ScriptedLauncher>(browser_.player());
  HeadlessApp app_;
  CommandTable table_ = build_command_table();
};

struct Refusal {
  std::string arguments;  // the JSON arguments
  std::string text;       // the rejection
};

TEST_F(GoogleRows, GoogleDocTextArgumentTexts) {
  // Puts the text inside an otherwise valid set of arguments, so only the paragraph can be at
  // fault. Two elements separated by a comma also work, as the accepted call further down shows.
  const auto with = [](const std::string& paragraph) {
    return R"({"title":"T","paragraphs":[)" + paragraph + R"(],"tables":[],"link":"L"})";
  };
  const std::string prefix = "invalid args `paragraphs` for command `google_doc_text`: ";
  // The array form is read element by element: `[5]` is refused for its type before its length is
  // noticed, and `["a",256,3]` for its value before the extra element. In the object form a bad
  // heading comes before a missing text. A heading may be left out of an object but not out of an
  // array.
  const std::vector<Refusal> cases = {
      {with(R"({"heading":1})"), prefix + "missing field `text`"},
      {with(R"({"text":5})"), prefix + "invalid type: integer `5`, expected a string"},
      {with(R"({"text":null})"), prefix + "invalid type: null, expected a string"},
      {with(R"({"text":"a","heading":256})"), prefix + "invalid value: integer `256`, expected u8"},
      {with(R"({"text":"a","heading":-1})"), prefix + "invalid value: integer `-1`, expected u8"},
      {with(R"({"text":"a","heading":1.5})"), prefix + "invalid type: floating point `1.5`, expected u8"},
      {with(R"({"text":"a","heading":"1"})"), prefix + "invalid type: string \"1\", expected u8"},
      // Keys are examined in sorted order: the heading before the text.
      {with(R"({"text":5,"heading":"x"})"), prefix + "invalid type: string \"x\", expected u8"},
      {with(R"({"heading":300})"), prefix + "invalid value: integer `300`, expected u8"},
      {with("[]"), prefix + "invalid length 0, expected struct GoogleParagraph with 2 elements"},
      {with(R"(["a"])"), prefix + "invalid length 1, expected struct GoogleParagraph with 2 elements"},
      {with("[5]"), prefix + "invalid type: integer `5`, expected a string"},
      {with("[5,null]"), prefix + "invalid type: integer `5`, expected a string"},
      {with(R"(["a",256])"), prefix + "invalid value: integer `256`, expected u8"},
      {with(R"(["a",null,3])"), prefix + "invalid length 3, expected fewer elements in array"},
      {with(R"(["a",256,3])"), prefix + "invalid value: integer `256`, expected u8"},
      {with(R"("texto")"), prefix + "invalid type: string \"texto\", expected struct GoogleParagraph"},
      {with("null"), prefix + "invalid type: null, expected struct GoogleParagraph"},
      {with("7"), prefix + "invalid type: integer `7`, expected struct GoogleParagraph"},
      {with("true"), prefix + "invalid type: boolean `true`, expected struct GoogleParagraph"},
      {R"({"title":"T","paragraphs":{},"tables":[],"link":"L"})", prefix + "invalid type: map, expected a sequence"},
      {R"({"title":"T","paragraphs":[],"tables":[[["a",1]]],"link":"L"})",
       "invalid args `tables` for command `google_doc_text`: invalid type: integer `1`, expected a string"},
      {R"({"title":"T","paragraphs":[],"tables":["x"],"link":"L"})",
       "invalid args `tables` for command `google_doc_text`: invalid type: string \"x\", expected a sequence"},
      {R"({"title":"T","paragraphs":[],"tables":[],"checkTables":"sí","link":"L"})",
       "invalid args `checkTables` for command `google_doc_text`: invalid type: string \"sí\", expected a boolean"},
      {R"({"title":"T","paragraphs":[],"tables":[]})",
       "invalid args `link` for command `google_doc_text`: command google_doc_text missing required key link"},
      // The first parameter in declared order is the one named.
      {R"({"paragraphs":[5],"tables":[],"link":"L"})",
       "invalid args `title` for command `google_doc_text`: command google_doc_text missing required key title"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection("google_doc_text", c.arguments), c.text) << c.arguments;

  // Both forms, other keys of any type ignored, a null heading and absent options.
  const Answer read = call("google_doc_text", with(R"({"extra":[{}],"text":"Uno","heading":null},["Dos",2])"));
  ASSERT_TRUE(read.resolved) << read.text;
  EXPECT_EQ(read.text, R"("google doc \"T\":\nUno\nDos\n")");
  // With the check asked for and no tables given, the answer is a sentence saying so. A null
  // `search` counts as absent.
  const Answer tables = call(
      "google_doc_text", R"({"title":"T","paragraphs":[],"tables":[],"checkTables":true,"link":"L","search":null})");
  EXPECT_EQ(tables.text, R"("el documento \"T\" no tiene tablas")");
}

TEST_F(GoogleRows, SheetValuesTextArgumentTexts) {
  const auto with = [](const std::string& sheet) { return R"({"title":"T","sheets":[)" + sheet + R"(],"link":"L"})"; };
  const std::string prefix = "invalid args `sheets` for command `sheet_values_text`: ";
  // Faults in values that are present come before missing keys: `{"values":5}` is refused for its
  // type, while `{"values":[]}` is refused for the missing name. With both keys missing, the name
  // is the one reported.
  const std::vector<Refusal> cases = {
      {with("{}"), prefix + "missing field `name`"},
      {with(R"({"values":[]})"), prefix + "missing field `name`"},
      {with(R"({"name":"a"})"), prefix + "missing field `values`"},
      {with(R"({"name":5,"values":[]})"), prefix + "invalid type: integer `5`, expected a string"},
      {with(R"({"values":5})"), prefix + "invalid type: integer `5`, expected a sequence"},
      {with(R"({"name":"a","values":"x"})"), prefix + "invalid type: string \"x\", expected a sequence"},
      {with(R"({"name":"a","values":["x"]})"), prefix + "invalid type: string \"x\", expected a sequence"},
      {with(R"({"name":"a","values":[["x",1]]})"), prefix + "invalid type: integer `1`, expected a string"},
      {with(R"({"name":"a","values":[[null]]})"), prefix + "invalid type: null, expected a string"},
      {with("[]"), prefix + "invalid length 0, expected struct SheetValues with 2 elements"},
      {with(R"(["a"])"), prefix + "invalid length 1, expected struct SheetValues with 2 elements"},
      {with("[5]"), prefix + "invalid type: integer `5`, expected a string"},
      {with(R"(["a",[[true]]])"), prefix + "invalid type: boolean `true`, expected a string"},
      {with(R"(["a",[],1])"), prefix + "invalid length 3, expected fewer elements in array"},
      {with(R"("x")"), prefix + "invalid type: string \"x\", expected struct SheetValues"},
      {with("null"), prefix + "invalid type: null, expected struct SheetValues"},
      {with("2.5"), prefix + "invalid type: floating point `2.5`, expected struct SheetValues"},
      {R"({"title":"T","sheets":[],"rows":3,"link":"L"})",
       "invalid args `rows` for command `sheet_values_text`: invalid type: integer `3`, expected a string"},
      {R"({"title":"T","sheets":[]})",
       "invalid args `link` for command `sheet_values_text`: command sheet_values_text missing required key link"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejection("sheet_values_text", c.arguments), c.text) << c.arguments;

  const Answer read = call("sheet_values_text", with(R"(["H",[["1"]]],{"otra":1,"values":[],"name":"V"})"));
  ASSERT_TRUE(read.resolved) << read.text;
  // The reply is compared as JSON, so each `\n` in these raw strings is a backslash and a letter,
  // not a line break.
  EXPECT_EQ(read.text,
            R"("planilla de google sheets \"T\" — hojas: \"H\", \"V\"\n\n## hoja \"H\" (1 filas)\nfila 1: A=1\n\n)"
            R"(## hoja \"V\" (0 filas)\n\n")");
}

TEST_F(GoogleRows, SignInAnswersTheRecordOrTheTextOrTheFault) {
  // The client has to send back the state it is given. Its code is percent-encoded, so `4%2F0A`
  // must come out as `4/0A` below.
  browser_.clients.push_back([](const std::string& state) {
    return SimulatedLoopback::Client{0s, {{0s, "GET /?code=4%2F0A&state=" + state + " HTTP/1.1\r\n"}}, true};
  });
  const Answer signed_in = call("google_sign_in", R"({"clientId":"cliente","scopes":null})");
  ASSERT_TRUE(signed_in.resolved) << signed_in.text;
  const auto record = parse_record(signed_in.text);
  ASSERT_TRUE(record && record->is_object());
  std::vector<std::string> keys;
  // Collected in iteration order, so the order of the keys is checked as well; a record that
  // sorted them would put `redirectUri` before `verifier`.
  for (auto it = record->begin(); it != record->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "verifier", "redirectUri"}));
  EXPECT_EQ((*record)["code"], "4/0A");
  EXPECT_EQ((*record)["verifier"].get<std::string>().size(), 64u);
  const auto address = launcher_->addresses().at(0);
  // The address carries the redirect percent-encoded, so the decoded parameter is what has to
  // equal the record's plain text.
  EXPECT_EQ((*record)["redirectUri"], testing::decoded_param(address, "redirect_uri"));
  EXPECT_TRUE(address.starts_with(std::string(google_auth_base()) + "/o/oauth2/v2/auth?client_id=cliente&"));

  EXPECT_EQ(rejection("google_sign_in", R"({"clientId":5})"),
            "invalid args `clientId` for command `google_sign_in`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(rejection("google_sign_in", R"({"clientId":"c","scopes":["a"]})"),
            "invalid args `scopes` for command `google_sign_in`: invalid type: sequence, expected a string");

  // The launcher's own text must reach the caller unchanged, unlike a thrown exception, which the
  // next test expects with the task's name in front.
  launcher_->fail_with("No existe el archivo o la carpeta (os error 2)");
  EXPECT_EQ(rejection("google_sign_in", R"({"clientId":"c"})"), "No existe el archivo o la carpeta (os error 2)");
}

TEST_F(GoogleRows, AFaultInTheSignInRejectsWithTheRuntimesDescription) {
  browser_.clients.push_back(
      [](const std::string&) -> SimulatedLoopback::Client { throw std::runtime_error("el navegador se rompió"); });
  EXPECT_EQ(rejection("google_sign_in", R"({"clientId":"c"})"), "task `google_sign_in` failed: el navegador se rompió");
}

}  // namespace
}  // namespace velko
