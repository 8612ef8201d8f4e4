#include "app/settings.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/managed_states.hpp"
#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/shortcut.hpp"
#include "common/text.hpp"

namespace velko {
namespace {

constexpr std::string_view kDefaultPushToTalk = "ctrl+alt";
constexpr std::string_view kDefaultSelectArea = "ctrl+shift+KeyA";

std::string describe(const Record& v) { return describe_json_type(v); }

std::expected<void, std::string> read_text(const Record& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(v)));
  out = v.get<std::string>();
  return {};
}

std::expected<void, std::string> read_optional_text(const Record& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(v)));
  out = v.get<std::string>();
  return {};
}

std::expected<void, std::string> read_bool(const Record& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(fmt::format("invalid type: {}, expected a boolean", describe(v)));
  out = v.get<bool>();
  return {};
}

std::expected<void, std::string> read_f32(const Record& v, float& out) {
  if (!v.is_number()) return std::unexpected(fmt::format("invalid type: {}, expected f32", describe(v)));
  const double value = v.get<double>();
  // Out-of-range numbers become infinities, as a float conversion saturates.
  if (value > std::numeric_limits<float>::max()) {
    out = std::numeric_limits<float>::infinity();
  } else if (value < -std::numeric_limits<float>::max()) {
    out = -std::numeric_limits<float>::infinity();
  } else {
    out = static_cast<float>(value);
  }
  return {};
}

using FieldReader = std::expected<void, std::string> (*)(const Record&, Settings&);

struct Field {
  std::string_view key;
  FieldReader read;
};

// The fifteen keys in declared order: the order of every text written and of
// the values in the array form.
const std::array<Field, 15> kFields{{
    {"voiceId", [](const Record& v, Settings& s) { return read_optional_text(v, s.voice_id); }},
    {"voiceName", [](const Record& v, Settings& s) { return read_optional_text(v, s.voice_name); }},
    {"pushToTalk", [](const Record& v, Settings& s) { return read_text(v, s.push_to_talk); }},
    {"selectArea", [](const Record& v, Settings& s) { return read_text(v, s.select_area); }},
    {"cursorColor", [](const Record& v, Settings& s) { return read_text(v, s.cursor_color); }},
    {"showTrail", [](const Record& v, Settings& s) { return read_bool(v, s.show_trail); }},
    {"showInRecordings", [](const Record& v, Settings& s) { return read_bool(v, s.show_in_recordings); }},
    {"hideBuddy", [](const Record& v, Settings& s) { return read_bool(v, s.hide_buddy); }},
    {"voiceSpeed", [](const Record& v, Settings& s) { return read_f32(v, s.voice_speed); }},
    {"realtimeVoice", [](const Record& v, Settings& s) { return read_bool(v, s.realtime_voice); }},
    {"dictate", [](const Record& v, Settings& s) { return read_text(v, s.dictate); }},
    {"dictation", [](const Record& v, Settings& s) { return read_bool(v, s.dictation); }},
    {"subtitles", [](const Record& v, Settings& s) { return read_bool(v, s.subtitles); }},
    {"labsBird", [](const Record& v, Settings& s) { return read_bool(v, s.labs_bird); }},
    {"scamAlerts", [](const Record& v, Settings& s) { return read_bool(v, s.scam_alerts); }},
}};

Record optional_text(const std::optional<std::string>& text) { return text ? Record(*text) : Record(nullptr); }

bool shortcut_or_modifier_only(const std::string& text) {
  return is_modifier_only_combo(text) || parse_shortcut(text).has_value();
}

}  // namespace

Settings default_settings() { return Settings{}; }

Record to_json_record(const Settings& s) {
  Record out = Record::object();
  out["voiceId"] = optional_text(s.voice_id);
  out["voiceName"] = optional_text(s.voice_name);
  out["pushToTalk"] = s.push_to_talk;
  out["selectArea"] = s.select_area;
  out["cursorColor"] = s.cursor_color;
  out["showTrail"] = s.show_trail;
  out["showInRecordings"] = s.show_in_recordings;
  out["hideBuddy"] = s.hide_buddy;
  out["voiceSpeed"] = f32_value(s.voice_speed);
  out["realtimeVoice"] = s.realtime_voice;
  out["dictate"] = s.dictate;
  out["dictation"] = s.dictation;
  out["subtitles"] = s.subtitles;
  out["labsBird"] = s.labs_bird;
  out["scamAlerts"] = s.scam_alerts;
  return out;
}

std::string settings_file_text(const Settings& settings) { return to_pretty(to_json_record(settings)); }

std::expected<Settings, std::string> settings_from_value(const Record& value) {
  Settings settings = default_settings();
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (const Field& field : kFields) {
        if (field.key != it.key()) continue;
        if (auto ok = field.read(it.value(), settings); !ok) return std::unexpected(ok.error());
        break;
      }
    }
    return settings;
  }
  if (value.is_array()) {
    if (value.size() > kFields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct Settings with 15 elements", value.size()));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto ok = kFields[i].read(value[i], settings); !ok) return std::unexpected(ok.error());
    }
    return settings;
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct Settings", describe(value)));
}

std::expected<Settings, std::string> read_settings(std::string_view text) {
  // The decoder would skip a byte-order mark; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
  auto value = parse_record(text, JsonReadOptions{.reject_duplicate_keys = true});
  if (!value) return std::unexpected(value.error());
  return settings_from_value(*value);
}

std::optional<std::filesystem::path> settings_file_path(AppHandle& app) {
  const auto& folder = app.paths().config_dir;
  if (!folder) return std::nullopt;
  return *folder / kSettingsFileName;
}

Settings load_settings(AppHandle& app) {
  const auto path = settings_file_path(app);
  if (!path) return default_settings();
  auto text = read_file_bytes(*path);
  if (!text || !is_valid_utf8(*text)) return default_settings();
  auto read = read_settings(*text);
  if (!read) return default_settings();
  Settings settings = std::move(*read);

  // An old default that clashed with common programs is moved to the new one.
  if (settings.push_to_talk == "ctrl+shift+Space" || !shortcut_or_modifier_only(settings.push_to_talk)) {
    settings.push_to_talk = kDefaultPushToTalk;
  }
  if (!parse_shortcut(settings.select_area)) settings.select_area = kDefaultSelectArea;
  return settings;
}

Settings get_settings(SettingsState& state) {
  std::lock_guard lock(state.mutex);
  return state.settings;
}

void apply_capture_exclusion(AppHandle& app, const Settings& settings) {
  const bool protect = !settings.show_in_recordings;
  for (const char* label : {"overlay", "settings"}) {
    if (auto window = app.windows().window(label)) (void)window->set_content_protected(protect);
  }
}

std::expected<Settings, std::string> save_settings(AppHandle& app, SettingsState& state, Settings settings) {
  if (!shortcut_or_modifier_only(settings.push_to_talk)) return std::unexpected("El atajo para hablar no es válido");
  if (!(settings.voice_speed >= 0.5f && settings.voice_speed <= 2.0f)) {
    return std::unexpected("La velocidad de la voz no es válida");
  }
  if (settings.voice_id) {
    const std::string& id = *settings.voice_id;
    bool valid = id.size() <= 40;
    for (char c : id) {
      valid = valid && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
    if (!valid) return std::unexpected("La voz elegida no es válida");
  }

  std::lock_guard lock(state.mutex);
  GlobalShortcuts& shortcuts = app.shortcuts();

  // Release the old combinations; only those really registered are taken
  // back on failure, so a failed save never grabs a combination (such as the
  // area selection) that was not grabbed before.
  std::vector<Shortcut> released;
  for (const std::string* text : {&state.settings.push_to_talk, &state.settings.select_area}) {
    if (auto old = parse_shortcut(*text); old && shortcuts.is_registered(*old)) {
      (void)shortcuts.unregister_shortcut(*old);
      released.push_back(*old);
    }
  }

  const std::optional<Shortcut> fresh = parse_shortcut(settings.push_to_talk);
  bool registered_fresh = false;
  const auto undo = [&] {
    if (registered_fresh) (void)shortcuts.unregister_shortcut(*fresh);
    for (const Shortcut& old : released) (void)shortcuts.register_shortcut(old);
  };

  if (fresh) {
    if (auto ok = shortcuts.register_shortcut(*fresh); !ok) {
      (void)shortcuts.unregister_shortcut(*fresh);
      for (const Shortcut& old : released) (void)shortcuts.register_shortcut(old);
      return std::unexpected(fmt::format("Ese atajo ya lo usa otro programa ({}). Probá con otro.", ok.error()));
    }
    registered_fresh = true;
  }

  const auto path = settings_file_path(app);
  if (!path) {
    undo();
    return std::unexpected("No encontré la carpeta de configuración");
  }
  std::error_code error;
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) {
    undo();
    return std::unexpected(os_error_text(error));
  }
  if (auto written = replace_file_atomically(*path, settings_file_text(settings)); !written) {
    undo();
    return std::unexpected(written.error());
  }

  apply_capture_exclusion(app, settings);
  state.settings = settings;
  (void)app.emit("settings-changed", to_compact(to_json_record(settings)));
  return settings;
}

}  // namespace velko
