#pragma once
// A row of the program's command table run on a headless application, as
// the page calls it: (resolved, the JSON answer or the error text).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "commands/all_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "host/headless_app.hpp"

namespace velko::testing {

inline std::pair<bool, std::string> call_command(HeadlessApp& app, const std::string& name,
                                                 const std::string& arguments) {
  static const CommandTable table = build_command_table();
  std::optional<std::pair<bool, std::string>> answer;
  Responder responder([&](bool ok, std::string text) {
    app.ui().post([&answer, ok, text = std::move(text)] { answer.emplace(ok, text); });
  });
  auto args = parse_record(arguments);
  EXPECT_TRUE(args);
  EXPECT_TRUE(dispatch_command(table, app, CommandCall{name, *args, false, "overlay", responder}));
  app.loop().run_until([&] { return answer.has_value(); }, std::chrono::seconds(30));
  return answer.value_or(std::pair{false, std::string("no answer")});
}

}  // namespace velko::testing
