/*
 * Reads, checks, stores and applies the settings record. One table of keys drives both directions
 * of the JSON conversion, so the reader and the writer cannot drift apart. Loading falls back to
 * defaults instead of reporting an error, while saving validates first, swaps the global
 * shortcuts, replaces the file and only then changes the shared state. Any failure on the way puts
 * back the shortcuts that were released.
 */
#include "app/settings.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/shortcut.hpp"
#include "common/text.hpp"

namespace velko {
namespace {

std::string describe(const Record& v) { return describe_json_type(v); }

std::expected<void, std::string> read_value(const Record& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(v)));
  out = v.get<std::string>();
  return {};
}

// Null is a legal value here and clears the field, unlike in the plain string overload, where it
// is a type error.
std::expected<void, std::string> read_value(const Record& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(v)));
  out = v.get<std::string>();
  return {};
}

std::expected<void, std::string> read_value(const Record& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(fmt::format("invalid type: {}, expected a boolean", describe(v)));
  out = v.get<bool>();
  return {};
}

// A value such as 1e39, above the largest float, reads as infinity and not as an error;
// `save_settings` later rejects it through its speed range.
std::expected<void, std::string> read_value(const Record& v, float& out) {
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

Record value_of(const std::string& text) { return Record(text); }
// An unset value is written as null, so its key still appears in the output.
Record value_of(const std::optional<std::string>& text) { return text ? Record(*text) : Record(nullptr); }
Record value_of(bool flag) { return Record(flag); }
Record value_of(float number) { return f32_value(number); }

// Ties a JSON name to a field. The field's type selects the `read_value` and `value_of` overloads,
// so a key of a new type needs one of each.
template <class T>
struct Key {
  std::string_view name;
  T Settings::*member;
};

// Every key of the record, in declared order: the order of every text
// written and of the values in the array form. The defaults are the
// member initialisers of `Settings`.
constexpr auto kKeys = std::make_tuple(
    Key<std::optional<std::string>>{"voiceId", &Settings::voice_id},
    Key<std::optional<std::string>>{"voiceName", &Settings::voice_name},
    Key<std::string>{"pushToTalk", &Settings::push_to_talk}, Key<std::string>{"selectArea", &Settings::select_area},
    Key<std::string>{"cursorColor", &Settings::cursor_color}, Key<bool>{"showTrail", &Settings::show_trail},
    Key<bool>{"showInRecordings", &Settings::show_in_recordings}, Key<bool>{"hideBuddy", &Settings::hide_buddy},
    Key<float>{"voiceSpeed", &Settings::voice_speed}, Key<bool>{"realtimeVoice", &Settings::realtime_voice},
    Key<std::string>{"dictate", &Settings::dictate}, Key<bool>{"dictation", &Settings::dictation},
    Key<bool>{"subtitles", &Settings::subtitles}, Key<bool>{"labsBird", &Settings::labs_bird},
    Key<bool>{"scamAlerts", &Settings::scam_alerts});

constexpr std::size_t kKeyCount = std::tuple_size_v<decltype(kKeys)>;

// Calls `visit(key, index)` for every key in declared order.
template <class Visit>
void for_each_key(Visit&& visit) {
  // The comma fold runs from left to right, which gives the declared order. Keys differ in type,
  // so `visit` has to be generic.
  [&]<std::size_t... I>(std::index_sequence<I...>) { (visit(std::get<I>(kKeys), I), ...); }
  (std::make_index_sequence<kKeyCount>{});
}

// Push-to-talk may be bare modifiers, which the polling watcher handles, or a full shortcut, which
// has to be registered.
bool shortcut_or_modifier_only(const std::string& text) {
  return is_modifier_only_combo(text) || parse_shortcut(text).has_value();
}

}  // namespace

Settings default_settings() { return Settings{}; }

Record to_json_record(const Settings& settings) {
  Record out = Record::object();
  for_each_key([&](const auto& key, std::size_t) { out[std::string(key.name)] = value_of(settings.*key.member); });
  return out;
}

std::string settings_file_text(const Settings& settings) { return to_pretty(to_json_record(settings)); }

// Starts from the defaults, so keys that are absent keep them. An array fills the fields by
// position: one with two elements sets `voiceId` and `voiceName` and leaves the other 13 at their
// defaults. The first value of the wrong type fails the whole record.
std::expected<Settings, std::string> settings_from_value(const Record& value) {
  Settings settings = default_settings();
  std::expected<void, std::string> read;
  if (value.is_object()) {
    // Members in the order they come; unknown names are skipped.
    for (auto it = value.begin(); it != value.end() && read; ++it) {
      for_each_key([&](const auto& key, std::size_t) {
        // Once `read` holds an error the remaining visits do nothing, so the first message is the
        // one returned.
        if (read && key.name == it.key()) read = read_value(it.value(), settings.*key.member);
      });
    }
  } else if (value.is_array()) {
    // Shorter arrays are accepted, but extra elements have no field to go to.
    if (value.size() > kKeyCount) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct Settings with {} elements", value.size(), kKeyCount));
    }
    for_each_key([&](const auto& key, std::size_t index) {
      if (read && index < value.size()) read = read_value(value[index], settings.*key.member);
    });
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected struct Settings", describe(value)));
  }
  if (!read) return std::unexpected(read.error());
  return settings;
}

// Takes the text as it is in the file and gives either a complete record or a message; a repeated
// key is an error, not a silent override.
std::expected<Settings, std::string> read_settings(std::string_view text) {
  // The decoder would skip a byte-order mark; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value at line 1 column 1");
  auto value = parse_record(text, JsonReadOptions{.reject_duplicate_keys = true});
  if (!value) return std::unexpected(value.error());
  return settings_from_value(*value);
}

// Empty when there is no configuration folder: loading then uses the defaults, while saving fails.
std::optional<std::filesystem::path> settings_file_path(AppHandle& app) {
  const auto& folder = app.paths().config_dir;
  if (!folder) return std::nullopt;
  return *folder / kSettingsFileName;
}

// Every failure on the way, from a missing file to a single value of the wrong type, yields the
// complete defaults. Unusable shortcuts are replaced one by one instead, and only in the returned
// record; the file keeps its text until the next save.
Settings load_settings(AppHandle& app) {
  const auto path = settings_file_path(app);
  if (!path) return default_settings();
  // What a killed save left behind; a save running at this moment keeps its file locked.
  remove_stale_temporaries(*path);
  // A FIFO or a device under the name is no settings file.
  auto text = read_whole_file(*path, kMaxSettingsFileBytes);
  if (!text || !is_valid_utf8(*text)) return default_settings();
  auto read = read_settings(*text);
  if (!read) return default_settings();
  Settings settings = std::move(*read);

  // An old default that clashed with common programs is moved to the new one.
  if (settings.push_to_talk == "ctrl+shift+Space" || !shortcut_or_modifier_only(settings.push_to_talk)) {
    settings.push_to_talk = default_settings().push_to_talk;
  }
  // Bare modifiers are not checked for here, because the area selection is triggered only through
  // a registered shortcut.
  if (!parse_shortcut(settings.select_area)) settings.select_area = default_settings().select_area;
  return settings;
}

// Takes the mutex itself, so it must not be called by a thread that already holds it.
Settings get_settings(SettingsState& state) {
  std::lock_guard lock(state.mutex);
  return state.settings;
}

// The flag is inverted: showing the windows in recordings means leaving them unprotected. A window
// that does not exist is skipped.
void apply_capture_exclusion(AppHandle& app, const Settings& settings) {
  const bool protect = !settings.show_in_recordings;
  for (const char* label : {"overlay", "settings"}) {
    if (auto window = app.windows().window(label)) (void)window->set_content_protected(protect);
  }
}

// Returns true only when the combination was really grabbed, which is what the undo in
// `save_settings` relies on. A combination equal to push-to-talk is left out, since that one has
// its own registration.
bool register_select_area(AppHandle& app, const Settings& settings,
                          const std::function<void(const std::string& line)>& print) {
  const std::optional<Shortcut> area = parse_shortcut(settings.select_area);
  if (!area || area == parse_shortcut(settings.push_to_talk)) return false;
  if (auto registered = app.shortcuts().register_shortcut(*area); !registered) {
    (void)app.shortcuts().unregister_shortcut(*area);
    print(fmt::format("no pude registrar un atajo: {}", registered.error()));
    return false;
  }
  return true;
}

// The checks come before the lock and before any change, so a rejected record leaves the
// shortcuts, the file and the state as they were.
std::expected<Settings, std::string> save_settings(AppHandle& app, SettingsState& state, Settings settings) {
  if (!shortcut_or_modifier_only(settings.push_to_talk)) return std::unexpected("El atajo para hablar no es válido");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(settings.voice_speed >= 0.5f && settings.voice_speed <= 2.0f)) {
    return std::unexpected("La velocidad de la voz no es válida");
  }
  if (settings.voice_id) {
    const std::string& id = *settings.voice_id;
    // At most 40 characters, and the loop below allows only ASCII letters and digits.
    bool valid = id.size() <= 40;
    for (char c : id) {
      valid = valid && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    }
    if (!valid) return std::unexpected("La voz elegida no es válida");
  }

  // Held to the end, so two saves cannot mix their shortcut changes, and `get_settings` waits
  // until the save has finished or been undone.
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

  // Empty for bare modifiers, in which case there is nothing to register for push-to-talk.
  const std::optional<Shortcut> fresh = parse_shortcut(settings.push_to_talk);
  bool registered_fresh = false;
  bool registered_area = false;
  // New registrations go before the old ones return, because they can be the same combination: if
  // push-to-talk did not change, it sits in both `fresh` and `released`, and dropping it last
  // would lose it.
  const auto undo = [&] {
    if (registered_fresh) (void)shortcuts.unregister_shortcut(*fresh);
    if (registered_area) (void)shortcuts.unregister_shortcut(*parse_shortcut(settings.select_area));
    for (const Shortcut& old : released) (void)shortcuts.register_shortcut(old);
  };

  if (fresh) {
    // Unlike a failed area selection, a failed push-to-talk registration ends the save.
    if (auto ok = shortcuts.register_shortcut(*fresh); !ok) {
      // A half-made grab is dropped too; then the old combinations come back.
      (void)shortcuts.unregister_shortcut(*fresh);
      undo();
      return std::unexpected(fmt::format("Ese atajo ya lo usa otro programa ({}). Probá con otro.", ok.error()));
    }
    registered_fresh = true;
  }
  // A refusal here is only printed and the save goes on; the flag keeps `undo` from dropping a
  // combination that was not taken.
  registered_area =
      register_select_area(app, settings, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });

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
  // The last step that can fail the save. The state in memory is still the old one, so undoing the
  // shortcuts is enough.
  if (auto written = replace_file_atomically(*path, settings_file_text(settings)); !written) {
    undo();
    return std::unexpected(written.error());
  }

  // From here on nothing is undone: the file already holds the new record, and the windows, the
  // state and the listeners follow it.
  apply_capture_exclusion(app, settings);
  state.settings = settings;
  (void)app.emit("settings-changed", to_compact(to_json_record(settings)));
  return settings;
}

}  // namespace velko
