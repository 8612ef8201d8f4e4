#pragma once
// The user's settings record, its file ajustes.json and the two commands that
// read and change it.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "host/app_handle.hpp"

namespace velko {

struct Settings {
  std::optional<std::string> voice_id;
  std::optional<std::string> voice_name;
  std::string push_to_talk = "ctrl+alt";
  std::string select_area = "ctrl+shift+KeyA";
  std::string cursor_color = "#1f6fe0";
  bool show_trail = true;
  bool show_in_recordings = true;
  bool hide_buddy = false;
  float voice_speed = 1.25f;
  bool realtime_voice = true;
  std::string dictate = "ctrl+shift";
  bool dictation = true;
  bool subtitles = false;
  bool labs_bird = false;
  bool scam_alerts = true;

  bool operator==(const Settings&) const = default;
};

// The managed state holding the current settings. Readers take a copy with
// `get_settings`; only `save_settings` changes them.
struct SettingsState {
  explicit SettingsState(Settings initial) : settings(std::move(initial)) {}
  std::mutex mutex;
  Settings settings;
};

inline constexpr std::string_view kSettingsFileName = "ajustes.json";
// Far above any real settings file (a few hundred bytes); a larger one is
// not read.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

Settings default_settings();

// The record with its keys in declared order.
Record to_json_record(const Settings& settings);
// The exact content of ajustes.json: pretty, two-space indentation, no final newline.
std::string settings_file_text(const Settings& settings);

// Reads a parsed value in object or array form; missing fields take their
// defaults. The error is the decoder's reason text.
std::expected<Settings, std::string> settings_from_value(const Record& value);
// The file reader: one JSON value, blanks around it only, no key twice.
std::expected<Settings, std::string> read_settings(std::string_view text);

std::optional<std::filesystem::path> settings_file_path(AppHandle& app);

// Never fails: anything wrong with the file gives the defaults.
Settings load_settings(AppHandle& app);

// Grabs `selectArea` when it parses as a shortcut other than push-to-talk's
// (whose press wins); answers whether it did. A combination another program
// holds goes to `print` as one line and is left: the lasso then waits for
// another combination.
bool register_select_area(AppHandle& app, const Settings& settings,
                          const std::function<void(const std::string& line)>& print);

// A copy of the current settings, taken under the state's lock.
Settings get_settings(SettingsState& state);
std::expected<Settings, std::string> save_settings(AppHandle& app, SettingsState& state, Settings settings);

void apply_capture_exclusion(AppHandle& app, const Settings& settings);

}  // namespace velko
