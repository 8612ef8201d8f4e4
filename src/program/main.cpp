// tarvin: the desktop assistant. No options of its own: its arguments are
// links of the tarvin scheme and image files to open.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/keyboard_watchers.hpp"
#include "commands/all_commands.hpp"
#include "commands/core_states.hpp"
#include "framework/application.hpp"
#include "platform/platform.hpp"
#include "shell/fatal_error.hpp"
#include "shell/startup.hpp"

namespace velko {

AssetTable ui_assets();

namespace {

// Start-up's view of the framework's services.
class FrameworkStartupServices final : public StartupServices {
 public:
  // Keeps a reference, so the Application must outlive this object.
  explicit FrameworkStartupServices(Application& app) : app_(app) {}
  Status enable_autostart() override { return app_.enable_autostart(); }
  Status register_url_schemes() override { return app_.register_url_schemes(); }
  void listen(std::string event, Listener listener) override { app_.listen(std::move(event), std::move(listener)); }
  std::optional<std::vector<std::string>> current_links() override { return app_.current_links(); }
  void handle_link_arguments(const std::vector<std::string>& arguments) override {
    app_.handle_link_arguments(arguments);
  }
  std::optional<std::string> canonical_url(std::string_view url) override { return canonical_url_text(url); }
  std::vector<std::string> process_arguments() override { return app_.arguments(); }

 private:
  Application& app_;
};

// std::exit runs the static destructors but does not unwind the stack, so locals of the callers
// are not destroyed.
[[noreturn]] void end_with(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(EXIT_FAILURE);
}

// Services and runtime live as long as the process: the detached threads
// hold on to them.
FrameworkStartupServices& services_of(Application& app) {
  // Built on the first call; later calls return the same object and ignore their argument, so this
  // relies on one Application per process. Set-up's deep-link listener keeps a reference to it
  // after set-up has returned.
  static FrameworkStartupServices services(app);
  return services;
}

}  // namespace

int run(int argc, char** argv) {
  // Static because the builder receives the table's address, and because the set-up callback can
  // then use `runtime` without capturing it.
  static const CommandTable table = build_command_table();
  static const ShellRuntime runtime = system_runtime();

  ApplicationBuilder builder;
  builder
      .single_instance([](Application& app, std::vector<std::string> arguments, std::string folder) {
        on_second_instance(app, services_of(app), arguments, folder);
      })
      .deep_links()
      .global_shortcuts([](Application& app, const Shortcut& shortcut, bool pressed) {
        on_global_shortcut(app, shortcut, pressed ? ShortcutEvent::pressed : ShortcutEvent::released);
      })
      .updater()
      .process()
      .autostart();
  builder.platform(system_platform()).states(register_core_states);
  builder
      .setup([](Application& app) -> Status {
        // Set-up fails in two ways: an ordinary failure goes back to the builder as a Status,
        // while a FatalError is printed and ends the process here.
        try {
          return setup_app(app, services_of(app), runtime);
        } catch (const FatalError& fault) {
          end_with(fault.what());
        }
      })
      .before_teardown([](Application& app) { close_shell_threads(app); })
      .commands(&table);

  // A context that can't be built ends the process before the builder runs, so no set-up has taken
  // place by then.
  auto context = build_app_context_on_own_thread(embedded_context_data(), default_build_settings());
  if (!context) end_with(context.error());
  auto ran = builder.run(std::move(*context), ui_assets(), argc, argv);
  if (!ran) end_with("error al iniciar la app: " + ran.error());
  // The value of a successful run becomes the process's exit code through main.
  return *ran;
}

}  // namespace velko

int main(int argc, char** argv) { return velko::run(argc, argv); }
