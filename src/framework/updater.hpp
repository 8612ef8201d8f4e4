#pragma once
// The signed self-update: check the feed, download the package with
// progress, verify its signature against the configured key, replace the
// executable. Callbacks run on the UI thread; call from the UI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_context.hpp"
#include "framework/update_feed.hpp"

namespace velko {

class Updater {
 public:
  using CheckDone = std::function<void(std::expected<std::optional<UpdateOffer>, std::string>)>;
  using Progress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;
  using Done = std::function<void(std::expected<void, std::string>)>;

  Updater(UpdaterConfig config, SemanticVersion current, std::filesystem::path executable);
  ~Updater();

  void check(CheckDone done);
  // Downloads the package of the last offer into memory and checks its
  // signature; nothing is written yet.
  void download(Progress progress, Done done);
  // Verifies the downloaded package again and replaces the executable. The
  // program is not restarted here: the page asks for that itself.
  std::expected<void, std::string> install();

  std::optional<UpdateOffer> offer() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velko
