// A small program on the framework that the service tests launch twice: the
// first copy records what reaches it (its own links, second launches, link
// notifications) as JSON lines in $VELKO_HOST_RECORD; a launch whose last
// argument is "--stop" ends it.

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "framework/application.hpp"
#include "framework/test_support.hpp"

namespace velko {
AssetTable framework_test_pages();
}

namespace {

void record(const velko::Json& line) {
  const char* path = std::getenv("VELKO_HOST_RECORD");
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::app);
  out << line.dump() << '\n';
}

bool on_main_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace velko;
  testing_support::prepare_headless_environment();
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 2;
  }
  context->windows.clear();  // the services need no page

  ApplicationBuilder builder;
  builder
      .single_instance([](Application& app, std::vector<std::string> arguments, std::string folder) {
        record({{"kind", "second"}, {"arguments", arguments}, {"folder", folder}, {"uiThread", on_main_thread()}});
        if (!arguments.empty() && arguments.back() == "--stop") return app.exit(0);
        app.handle_link_arguments(arguments);
      })
      .deep_links()
      .setup([](Application& app) -> Status {
        app.listen("deep-link://new-url", [&app](const std::optional<std::string>& payload) {
          record({{"kind", "new-url"},
                  {"payload", payload ? Json::parse(*payload) : Json()},
                  {"links", app.current_links()},
                  {"uiThread", on_main_thread()}});
        });
        if (auto registered = app.register_url_schemes(); !registered) return registered;
        record({{"kind", "ready"}, {"links", app.current_links()}});
        return {};
      });
  auto code = builder.run(std::move(*context), framework_test_pages(), argc, argv);
  if (!code) {
    std::fprintf(stderr, "%s\n", code.error().c_str());
    return 3;
  }
  return *code;
}
