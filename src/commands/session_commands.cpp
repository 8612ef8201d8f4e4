// Rows of the account session: the relay's bearer token, kept in the
// system's secret store rather than in the pages' storage.

#include <memory>
#include <mutex>

#include "commands/all_commands.hpp"
#include "platform/platform.hpp"

#ifndef VELKO_RELAY_BASE
#error "VELKO_RELAY_BASE must name the relay (a build setting)"
#endif

namespace velko {
namespace {

using Token = std::optional<std::string>;

// The store is keyed by the relay, so a test build never hands its token to
// the real relay's entry (nor the other way round).
SecretStoreOptions session_secret_options(AppHandle& app) {
  SecretStoreOptions options;
  options.schema = "com.tarvin.app.Sesion";
  options.attribute = "relay";
  options.key = VELKO_RELAY_BASE;
  options.label = "Velko: sesión";
  if (app.paths().data_dir) options.fallback_file = *app.paths().data_dir / "sesion";
  return options;
}

// Reads and writes of the token one at a time, so a read never sees half of
// a replaced entry and two writes land in the order they came.
std::mutex& token_lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<SecretStore> session_store(AppHandle& app) {
  const auto& open = app.platform().open_secret_store;
  return open ? open(session_secret_options(app)) : nullptr;
}

}  // namespace

void register_session_commands(CommandTable& table) {
  using injected::app;
  // A store that cannot be read counts as signed out.
  table.add_async(
      "get_session_token", FaultAnswer::null,
      [](AppHandle& a) -> Token {
        std::lock_guard lock(token_lock());
        auto store = session_store(a);
        if (!store) return std::nullopt;
        auto token = store->load();
        return token ? *token : std::nullopt;
      },
      app);
  table.add_async(
      "set_session_token", FaultAnswer::reject,
      [](AppHandle& a, const Token& token) -> std::expected<void, std::string> {
        {
          std::lock_guard lock(token_lock());
          auto store = session_store(a);
          if (!store) return std::unexpected(std::string("no hay dónde guardar la sesión"));
          if (auto saved = store->save(token && !token->empty() ? token : std::nullopt); !saved) return saved;
        }
        (void)a.emit("session-changed");
        return {};
      },
      app, arg<Token>("token"));
}

}  // namespace velko
