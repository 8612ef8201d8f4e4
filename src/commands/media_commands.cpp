// Rows of the media sessions and ducking.

#include "commands/all_commands.hpp"
#include "desktop/media.hpp"
#include "platform/platform.hpp"

namespace velko {
namespace {

// There are two ways to have no backend: the platform has no media entry, or its get() yields
// nothing. Both become a null pointer, so the rows have a single test to make.
std::shared_ptr<MediaBackend> media_backend(AppHandle& app) {
  if (!app.platform().media) return nullptr;
  auto backend = app.platform().media->get();
  return backend ? *backend : nullptr;
}

}  // namespace

void register_media_commands(CommandTable& table) {
  using injected::app;
  // Without a media backend there is no session: the same answers as with none.
  table.add_async(
      "media_state", FaultAnswer::null,
      [](AppHandle& a) -> std::optional<MediaState> {
        // The local shared pointer keeps the backend alive until media_state returns, even if
        // other owners let go of it meanwhile.
        auto backend = media_backend(a);
        if (!backend) return std::nullopt;
        return media_state(*backend);
      },
      app);
  // The one row here that answers a missing backend with an error text, since a plain success
  // would tell the caller the action was done.
  table.add_async(
      "media_control", FaultAnswer::reject,
      [](AppHandle& a, const std::string& action) -> std::expected<void, std::string> {
        auto backend = media_backend(a);
        if (!backend) return std::unexpected(std::string("No hay música sonando"));
        return media_control(*backend, action);
      },
      app, arg<std::string>("action"));
  // A missing backend and a fault both give zero, so the caller gets a number in either case.
  table.add_async(
      "media_level", FaultAnswer::zero,
      [](AppHandle& a, const std::string& app_id) -> float {
        auto backend = media_backend(a);
        if (!backend) return 0.0f;
        return media_level(*backend, app_id);
      },
      app, arg<std::string>("appId"));
  // With no backend this does nothing and still completes normally.
  table.add_async(
      "media_duck", FaultAnswer::null,
      [](AppHandle& a, bool on) {
        if (auto backend = media_backend(a)) media_duck(*backend, on);
      },
      app, arg<bool>("on"));
}

}  // namespace velko
