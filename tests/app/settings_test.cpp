/*
 * Checks loading, validating and saving the settings against real files under the temporary
 * folder, while windows, events and shortcuts live in the headless app's memory. Some tests break
 * a save at its validation, its shortcut swap or its write, and expect the settings in memory to
 * be unchanged and the old shortcuts to be back. The fixture gives a test its own root folder and
 * deletes it before and after.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/settings.hpp"
#include "common/file_io.hpp"
#include "host/headless_app.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

// The folder's name joins process id and test name, so tests run in parallel by separate processes
// do not share files. The constructor does not create the config folder: write or a save makes it.
class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile()
      : root_(fs::temp_directory_path() / ("velko-settings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        app_(paths()) {
    fs::remove_all(root_);
    app_.memory_windows().add_window("overlay");
    app_.memory_windows().add_window("settings");
  }
  ~SettingsFile() override { fs::remove_all(root_); }

  AppPaths paths() const {
    AppPaths p;
    p.config_dir = root_ / "config" / "com.tarvin.app";
    return p;
  }
  fs::path file() const { return *paths().config_dir / "ajustes.json"; }
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // A file that cannot be read gives "<missing>", so the comparison fails with a readable text.
  std::string read() { return read_file_bytes(file()).value_or("<missing>"); }

  // Declared before app_, whose initialiser calls paths() and so needs root_ already built.
  fs::path root_;
  HeadlessApp app_;
};

TEST_F(SettingsFile, LoadingTable) {
  Settings hide = default_settings();
  hide.hide_buddy = true;
  Settings fast = default_settings();
  fast.voice_speed = 3.0f;
  const auto with_ptt = [](std::string ptt) {
    Settings s = default_settings();
    s.push_to_talk = std::move(ptt);
    return s;
  };
  struct Case {
    // No value means no file at all, unlike an empty string, which writes a file of zero bytes.
    std::optional<std::string> file;
    Settings expected;
  };
  // One bad part drops the whole file: a byte order mark, a repeated key, a wrong type or text
  // after the end gives the defaults. Unknown keys are skipped, and names are case-sensitive. An
  // array is read by position, so eight values reach hideBuddy and the later fields keep their
  // defaults. voiceSpeed 3 loads although a save would refuse it. The exact text ctrl+shift+Space
  // turns into ctrl+alt, while the same keys in capitals stay.
  const Case cases[] = {
      {std::nullopt, default_settings()},
      {"", default_settings()},
      {"not json", default_settings()},
      {"\xEF\xBB\xBF{\"hideBuddy\":true}", default_settings()},
      {R"({"hideBuddy":true})", hide},
      {R"({"hideBuddy":true,"unknown":[1,{"x":2}],"HIDEBUDDY":"x"})", hide},
      {R"({"hideBuddy":true,"hideBuddy":true})", default_settings()},
      {R"({"showTrail":"yes"})", default_settings()},
      {R"({"hideBuddy":true} x)", default_settings()},
      {" \n\t{\"hideBuddy\":true}\r\n ", hide},
      {"{\"cursorColor\":\"\xFF\"}", default_settings()},
      {R"({"voiceSpeed":3})", fast},
      {R"({"voiceId":null,"voiceName":null})", default_settings()},
      {R"([null,null,"ctrl+alt","ctrl+shift+KeyA","#1f6fe0",true,true,true])", hide},
      {R"([null,null,"ctrl+alt","ctrl+shift+KeyA","#1f6fe0",true,true,false,1.25,true,"ctrl+shift",true,false,false,true,1])",
       default_settings()},
      {R"({"pushToTalk":"ctrl+shift+Space"})", with_ptt("ctrl+alt")},
      {R"({"pushToTalk":"CTRL+SHIFT+SPACE"})", with_ptt("CTRL+SHIFT+SPACE")},
      {R"({"pushToTalk":"shift"})", with_ptt("ctrl+alt")},
      {R"({"pushToTalk":"ctrl+"})", with_ptt("ctrl+alt")},
      {R"({"pushToTalk":"ctrl+KeyA+shift"})", with_ptt("ctrl+alt")},
      {R"({"pushToTalk":"ctrl+alt+shift"})", with_ptt("ctrl+alt+shift")},
      {R"({"selectArea":"ctrl+shift"})", default_settings()},
  };
  for (const auto& c : cases) {
    // Each case starts without the previous one's file.
    fs::remove_all(root_);
    if (c.file) write(*c.file);
    EXPECT_EQ(load_settings(app_), c.expected) << c.file.value_or("<no file>");
  }
}

TEST_F(SettingsFile, StartRemovesWhatKilledSavesLeftAndSavesLeaveNothing) {
  // Also creates the folder, which the streams below would not do.
  write("{}");
  const fs::path folder = file().parent_path();
  std::ofstream(folder / "ajustes.json.4242.tmp") << "{";       // the old scheme's leftover
  std::ofstream(folder / "ajustes.json.Xy12Zq.tmp") << "{\"v";  // a killed save's
  (void)load_settings(app_);
  // Only load_settings has run so far, so the sweep is its work.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ajustes.json"});
  Settings next = default_settings();
  next.hide_buddy = true;
  SettingsState state(default_settings());
  ASSERT_TRUE(save_settings(app_, state, next).has_value());
  names.clear();
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ajustes.json"});
}

TEST_F(SettingsFile, SavedFileIsPrettyInDeclaredOrderAndReplyIsCompact) {
  auto state = std::make_shared<SettingsState>(default_settings());
  Settings next = default_settings();
  next.voice_id = "abc";
  next.voice_speed = 2.0f;
  // The quotes and the newline have to be escaped in the file and come back unchanged after
  // loading.
  next.cursor_color = "say \"hi\"\n";
  auto saved = save_settings(app_, *state, next);
  ASSERT_TRUE(saved) << saved.error();
  // An unset name is written as null, a whole speed keeps its ".0", and the text ends at the brace
  // without a newline.
  EXPECT_EQ(read(),
            "{\n  \"voiceId\": \"abc\",\n  \"voiceName\": null,\n  \"pushToTalk\": \"ctrl+alt\",\n"
            "  \"selectArea\": \"ctrl+shift+KeyA\",\n  \"cursorColor\": \"say \\\"hi\\\"\\n\",\n"
            "  \"showTrail\": true,\n  \"showInRecordings\": true,\n  \"hideBuddy\": false,\n"
            "  \"voiceSpeed\": 2.0,\n  \"realtimeVoice\": true,\n  \"dictate\": \"ctrl+shift\",\n"
            "  \"dictation\": true,\n  \"subtitles\": false,\n  \"labsBird\": false,\n  \"scamAlerts\": true\n}");
  EXPECT_EQ(load_settings(app_), next);
  const auto events = app_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "settings-changed");
  EXPECT_EQ(events[0].target, "");
  // The event carries the compact form, unlike the indented file.
  EXPECT_EQ(events[0].payload, to_compact(to_json_record(next)));
  EXPECT_EQ(get_settings(*state), next);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, ValidationTable) {
  struct Case {
    // A plain function pointer, so the lambdas below can capture nothing.
    void (*change)(Settings&);
    const char* error;  // null: saves
  };
  // Both ends of 0.5 to 2.0 are allowed. NaN has its own case because ordered comparisons with it
  // are false, so a test for too small or too large alone would let it through. A voice id may be
  // empty and at most 40 characters long; a dash, a space or a letter beyond ASCII is refused.
  // Spaces around the plus pass with a key, as in "ctrl + KeyK", but not between modifiers alone.
  const Case cases[] = {
      {[](Settings& s) { s.voice_speed = 0.5f; }, nullptr},
      {[](Settings& s) { s.voice_speed = 2.0f; }, nullptr},
      {[](Settings& s) { s.voice_speed = 0.49f; }, "La velocidad de la voz no es válida"},
      {[](Settings& s) { s.voice_speed = 2.01f; }, "La velocidad de la voz no es válida"},
      {[](Settings& s) { s.voice_speed = std::nanf(""); }, "La velocidad de la voz no es válida"},
      {[](Settings& s) { s.voice_id = std::string(40, 'a'); }, nullptr},
      {[](Settings& s) { s.voice_id = std::string(41, 'a'); }, "La voz elegida no es válida"},
      {[](Settings& s) { s.voice_id = "a-b"; }, "La voz elegida no es válida"},
      {[](Settings& s) { s.voice_id = "a b"; }, "La voz elegida no es válida"},
      {[](Settings& s) { s.voice_id = "voz\xC3\xB1"; }, "La voz elegida no es válida"},
      {[](Settings& s) { s.voice_id = ""; }, nullptr},
      {[](Settings& s) { s.push_to_talk = "Ctrl+Alt"; }, nullptr},
      {[](Settings& s) { s.push_to_talk = "ctrl + alt"; }, "El atajo para hablar no es válido"},
      {[](Settings& s) { s.push_to_talk = "ctrl + KeyK"; }, nullptr},
  };
  for (const auto& c : cases) {
    // A new state per case, so an earlier save does not count as the old settings.
    auto state = std::make_shared<SettingsState>(default_settings());
    Settings next = default_settings();
    c.change(next);
    auto saved = save_settings(app_, *state, next);
    if (c.error == nullptr) {
      EXPECT_TRUE(saved) << saved.error();
      EXPECT_EQ(get_settings(*state), next);
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), c.error);
      EXPECT_EQ(get_settings(*state), default_settings());
    }
  }
}

TEST_F(SettingsFile, ShortcutSwapRegistersTheNewKeyAndRestoresOnlyWhatWasRegistered) {
  MemoryShortcuts& shortcuts = app_.memory_shortcuts();
  Settings old = default_settings();
  old.push_to_talk = "ctrl+KeyJ";
  // Stands for the grab already held for the old settings, which a save has to give up or restore.
  ASSERT_TRUE(shortcuts.register_shortcut(*parse_shortcut("ctrl+KeyJ")));
  auto state = std::make_shared<SettingsState>(old);

  // Another program holds ctrl+KeyK: the old key is back and selectArea was never grabbed.
  shortcuts.hold_elsewhere(*parse_shortcut("ctrl+KeyK"));
  Settings taken = old;
  taken.push_to_talk = "ctrl+KeyK";
  auto refused = save_settings(app_, *state, taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Ese atajo ya lo usa otro programa (HotKey already registered: ctrl+KeyK). Probá con otro.");
  EXPECT_EQ(shortcuts.registered(), (std::set<std::string>{"ctrl+KeyJ"}));
  EXPECT_EQ(get_settings(*state), old);
  // The refusal comes before the write, so no file exists.
  EXPECT_FALSE(fs::exists(file()));

  // A save that goes through grabs the area selection's combination too.
  Settings fresh = old;
  fresh.push_to_talk = "ctrl+KeyL";
  ASSERT_TRUE(save_settings(app_, *state, fresh));
  EXPECT_EQ(shortcuts.registered(), (std::set<std::string>{"ctrl+KeyL", "ctrl+shift+KeyA"}));

  Settings modifier_only = fresh;
  // A combination of modifiers alone is not registered, so ctrl+KeyL is given up and nothing takes
  // its place.
  modifier_only.push_to_talk = "ctrl+alt";
  ASSERT_TRUE(save_settings(app_, *state, modifier_only));
  EXPECT_EQ(shortcuts.registered(), (std::set<std::string>{"ctrl+shift+KeyA"}));
}

TEST_F(SettingsFile, SavingMovesTheAreaSelectionGrab) {
  MemoryShortcuts& shortcuts = app_.memory_shortcuts();
  ASSERT_TRUE(shortcuts.register_shortcut(*parse_shortcut("ctrl+shift+KeyA")));
  auto state = std::make_shared<SettingsState>(default_settings());

  Settings moved = default_settings();
  moved.select_area = "ctrl+KeyQ";
  ASSERT_TRUE(save_settings(app_, *state, moved));
  EXPECT_EQ(shortcuts.registered(), (std::set<std::string>{"ctrl+KeyQ"}));

  // Held by another program: the save goes on and the lasso has no combination.
  shortcuts.hold_elsewhere(*parse_shortcut("ctrl+KeyW"));
  Settings taken = moved;
  taken.select_area = "ctrl+KeyW";
  auto saved = save_settings(app_, *state, taken);
  ASSERT_TRUE(saved) << saved.error();
  // The setting keeps the refused combination although it is not registered; a refused
  // push-to-talk key, by contrast, stops the save.
  EXPECT_EQ(get_settings(*state), taken);
  EXPECT_TRUE(shortcuts.registered().empty());

  // Not a shortcut, or push-to-talk's own: nothing more is grabbed.
  Settings same = taken;
  same.push_to_talk = "ctrl+KeyK";
  same.select_area = "ctrl+KeyK";
  // Both settings name ctrl+KeyK; it is registered for push-to-talk and the save still succeeds.
  ASSERT_TRUE(save_settings(app_, *state, same));
  EXPECT_EQ(shortcuts.registered(), (std::set<std::string>{"ctrl+KeyK"}));
}

TEST_F(SettingsFile, FailedSaveGivesBackTheOldAreaSelection) {
  MemoryShortcuts& shortcuts = app_.memory_shortcuts();
  ASSERT_TRUE(shortcuts.register_shortcut(*parse_shortcut("ctrl+shift+KeyA")));
  auto state = std::make_shared<SettingsState>(default_settings());
  // The folder in the file's place makes the write fail after the shortcuts were swapped, so the
  // old grab has to be made again.
  fs::create_directories(file() / "x");
  Settings next = default_settings();
  next.select_area = "ctrl+KeyQ";
  ASSERT_FALSE(save_settings(app_, *state, next));
  EXPECT_EQ(shortcuts.registered(), (std::set<std::string>{"ctrl+shift+KeyA"}));
  EXPECT_EQ(get_settings(*state), default_settings());
}

TEST_F(SettingsFile, FailedWriteUndoesTheShortcutChange) {
  // A folder where the file should be makes the final rename fail, whatever
  // rights the test runs with.
  fs::create_directories(file() / "x");
  auto state = std::make_shared<SettingsState>(default_settings());
  Settings next = default_settings();
  next.push_to_talk = "ctrl+KeyM";
  auto saved = save_settings(app_, *state, next);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error "), std::string::npos) << saved.error();
  // Nothing was registered before the save, so undoing it leaves neither ctrl+KeyM nor the area's
  // combination.
  EXPECT_TRUE(app_.memory_shortcuts().registered().empty());
  EXPECT_EQ(get_settings(*state), default_settings());
  // No event goes out, as listeners would take up settings that were not saved.
  EXPECT_TRUE(app_.events().empty());
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFile, MissingConfigFolderIsRefused) {
  // AppPaths{} leaves config_dir unset. Loading still answers with the defaults; only saving
  // fails.
  HeadlessApp no_folder{AppPaths{}};
  auto state = std::make_shared<SettingsState>(default_settings());
  auto saved = save_settings(no_folder, *state, default_settings());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No encontré la carpeta de configuración");
  EXPECT_EQ(load_settings(no_folder), default_settings());
}

TEST_F(SettingsFile, CaptureExclusionFollowsShowInRecordings) {
  // Present to show that the exclusion leaves this window alone.
  app_.memory_windows().add_window("onboarding");
  Settings hidden = default_settings();
  hidden.show_in_recordings = false;
  apply_capture_exclusion(app_, hidden);
  EXPECT_TRUE(app_.memory_windows().state("overlay")->content_protected);
  EXPECT_TRUE(app_.memory_windows().state("settings")->content_protected);
  EXPECT_FALSE(app_.memory_windows().state("onboarding")->content_protected);
  auto state = std::make_shared<SettingsState>(hidden);
  // The save applies the exclusion itself, with no second call to apply_capture_exclusion here.
  ASSERT_TRUE(save_settings(app_, *state, default_settings()));
  EXPECT_FALSE(app_.memory_windows().state("overlay")->content_protected);
}

}  // namespace
}  // namespace velko
