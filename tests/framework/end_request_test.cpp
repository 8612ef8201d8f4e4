// A request of the system that the program end (a simulated one here) ends
// the event loop with 0 and the teardown hook runs after it, as after the
// program's own quit.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "framework/application.hpp"
#include "framework/test_support.hpp"
#include "platform/sim/end_requests_sim.hpp"
#include "platform/sim/platform_sim.hpp"

namespace velko {
AssetTable framework_test_pages();
}

namespace velko {
namespace {

TEST(EndRequest, EndsTheLoopWithZeroAndTheTeardownRuns) {
  testing_support::prepare_headless_environment();
  testing_support::TemporaryHome home("velko-end");
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  ASSERT_TRUE(context) << context.error();
  context->windows.clear();

  auto requests = std::make_shared<SimulatedEndRequests>();
  Platform platform = simulated_platform();
  platform.watch_end_requests = [requests] { return requests; };
  AppPaths paths;
  paths.local_data_dir = home.root / "local";
  std::vector<std::string> steps;
  testing_support::Watchdog watchdog(std::chrono::seconds(60));

  ApplicationBuilder builder;
  builder.platform(platform)
      .paths(paths)
      .setup([&](Application& app) -> Status {
        watchdog.arm([handle = &app] { handle->exit(5); });
        steps.push_back("setup");
        // Before the loop runs: it must still be seen once it does.
        requests->request();
        return {};
      })
      .before_teardown([&](Application&) { steps.push_back("teardown"); });
  static char name[] = "end_request_test";
  char* argv[] = {name, nullptr};
  auto code = builder.run(std::move(*context), framework_test_pages(), 1, argv);
  watchdog.finish();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"setup", "teardown"}));
}

}  // namespace
}  // namespace velko
