// Media sessions and ducking on the simulated backend: the state record, the
// cover, the names, the transport with its fades, ducking and the level.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "commands/core_states.hpp"
#include "common/image/image.hpp"
#include "common/text.hpp"
#include "desktop/command_calls.hpp"
#include "desktop/media.hpp"
#include "platform/sim/media_sim.hpp"

namespace velko {
namespace {

using std::chrono::milliseconds;

// 2024-01-01 00:00:00 UTC in ticks since 1601.
constexpr std::int64_t kUpdated2024 = 133485408000000000;
// The simulated wall clock starts here. It lies before the 2024 update time (1704067200000 ms), so
// a test can tell a reading taken from the timeline from one that fell back to the current time.
constexpr std::uint64_t kStartMs = 1'700'000'000'000;

// Builds a one-colour picture, so its accent colour can be worked out by hand and does not depend
// on how the cover is scaled.
std::vector<std::uint8_t> png_of(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb) {
  Image image{width, height, ColorType::rgb8, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    image.pixels.insert(image.pixels.end(), rgb.begin(), rgb.end());
  return encode_png(image).value();
}

// A tick is 100 ns, so the timeline below stands at 60000 ms of 240000 ms. The title is a
// parameter because the cover cache is keyed by title and artist, and tests that need a fresh
// cover must change it.
SimulatedMediaSession track(std::string app_id, bool playing, std::string title = "Canción") {
  SimulatedMediaSession s;
  s.app_id = std::move(app_id);
  s.properties = MediaProperties{std::move(title), "Artista", "Disco"};
  s.timeline = MediaTimeline{600'000'000, 2'400'000'000, kUpdated2024};
  s.playing = playing;
  return s;
}

// The peak is small but not zero. Tests that put several streams side by side pass different pids,
// while a single stream can keep the default.
SimulatedAudioSession stream(std::string id, std::string program, float volume, std::uint32_t pid = 100) {
  SimulatedAudioSession s;
  s.id = std::move(id);
  s.pid = pid;
  s.program = std::move(program);
  s.volume = volume;
  s.peak = 0.1f;
  return s;
}

// A rejection as the page receives it: the text as a JSON string.
std::pair<bool, std::string> rejected(const std::string& text) { return {false, to_compact(Record(text))}; }

struct Write {
  std::int64_t ms;
  float value;
};

// Commands run through the app and reach the simulated backend by way of the connection stored in
// its platform. The tests then read the effects from the backend's log, its volumes and its shared
// memory. Time is the simulated clock, so the fades can be checked to the millisecond.
class Media : public ::testing::Test {
 public:
  Media() {
    // Must come before the first state request, because the edge cases compare the fallback time
    // with this exact value.
    media_->set_unix_start_ms(kStartMs);
    register_core_states(app_.states());
    app_.platform().media = std::make_shared<MediaConnection>(backend_);
  }

  std::pair<bool, std::string> call(const std::string& name, const std::string& arguments = "{}") {
    return testing::call_command(app_, name, arguments);
  }
  // A rejected command is reported with its text first. Parsing then continues, so the answer must
  // still be valid JSON.
  Record state() {
    auto [ok, text] = call("media_state");
    EXPECT_TRUE(ok) << text;
    return parse_record(text).value();
  }

  // The volume writes of one session, in milliseconds since `since`.
  std::vector<Write> writes(const std::string& id, std::int64_t since = 0) {
    std::vector<Write> out;
    for (const auto& entry : media_->log()) {
      const auto ms = std::chrono::duration_cast<milliseconds>(entry.at).count();
      // The trailing space ends the id, so that "s1" does not also match a session called "s10".
      // What follows the prefix in the log line is the level.
      const std::string prefix = "volume " + id + " ";
      // The lower bound filters entries and does not shift them: the returned times stay absolute
      // on the simulated clock, which is why callers pass the same start time on to expect_fade.
      if (ms < since || !entry.line.starts_with(prefix)) continue;
      out.push_back({ms, std::stof(entry.line.substr(prefix.size()))});
    }
    return out;
  }
  // Puts the time before the log line, as in "448 control Spotify.exe pause", so one string
  // comparison covers the moment, the player and the action.
  std::vector<std::string> controls() {
    std::vector<std::string> out;
    for (const auto& entry : media_->log()) {
      if (entry.line.starts_with("control ")) {
        out.push_back(fmt::format("{} {}", std::chrono::duration_cast<milliseconds>(entry.at).count(), entry.line));
      }
    }
    return out;
  }
  std::int64_t now_ms() { return std::chrono::duration_cast<milliseconds>(media_->clock()->now()).count(); }

  // One player, Spotify, at `volume`, beside a louder call.
  void spotify(bool playing, float volume = 0.4f) {
    // Index 0 marks this player as the current session. The louder stream belongs to another
    // program and pid, so a write to it would show that the wrong program was selected.
    media_->set_media_sessions({track("Spotify.exe", playing)}, 0);
    media_->set_audio_sessions({stream("s1", "spotify.exe", volume), stream("call", "othercall.exe", 0.9f, 200)});
  }

  // The order of these members matters: backend_ is initialised from media_, and the constructor
  // body needs both of them and app_ ready.
  std::shared_ptr<SimulatedMedia> media_ = make_simulated_media();
  std::shared_ptr<MediaBackend> backend_ = media_->backend();
  HeadlessApp app_;
};

// Sixteen evenly spaced writes from `first_ms`, the last at `last`.
void expect_fade(const std::vector<Write>& w, std::size_t from, std::int64_t first_ms, std::int64_t step_ms,
                 float first, float last) {
  // A failed ASSERT leaves this helper but not the calling test. Callers that index the writes
  // themselves therefore check the size on their own first.
  ASSERT_GE(w.size(), from + 16);
  for (std::size_t i = 0; i < 16; ++i)
    EXPECT_EQ(w[from + i].ms, first_ms + static_cast<std::int64_t>(i) * step_ms) << i;
  // The first value proves the curve. Step i uses t = (i + 1) / 16 in 3t² - 2t³, so the first step
  // covers 3/256 - 2/4096 = 0.01123046875 of the way, the constant the callers multiply with.
  EXPECT_NEAR(w[from].value, first, 1e-4);
  EXPECT_NEAR(w[from + 15].value, last, 1e-5);
}

TEST(MediaNames, PlayerDisplayName) {
  // The part after "!" or the last path piece is what counts, and a lower-case ".exe" is removed
  // repeatedly, while ".EXE" stays. Known players are recognised in any letter case, and an
  // instance suffix is dropped before the lookup.
  const std::pair<const char*, const char*> rows[] = {
      {"Spotify.exe", "Spotify"},
      {"SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", "Spotify"},
      {"sPoTiFy", "Spotify"},
      {"308046B0AF4A39CB", "Firefox"},
      {"Chrome", "Chrome"},
      {"Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", "Reproductor multimedia"},
      {"C:\\Apps\\Player.exe", "Player"},
      {"Vendor.Player_1a2b3c!App", "App"},
      {"Player.exe.exe", "Player"},
      {"Player.EXE", "Player.EXE"},
      {"chromium.instance4242", "chromium"},
      {"firefox.instance_1_84", "Firefox"},
      {"spotify", "Spotify"},
      {"", ""},
  };
  for (const auto& [id, name] : rows) EXPECT_EQ(player_display_name(id), name) << id;
}

TEST(MediaCover, AccentColours) {
  // Four equal pixels leave one candidate colour, so the expected text shows just the brightening
  // and the two limits.
  const auto solid = [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image image{2, 2, ColorType::rgb8, {}};
    for (int i = 0; i < 4; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
    return cover_accent_color(image);
  };
  EXPECT_EQ(solid(255, 0, 0), "#ff0000");
  // The largest channel goes from 160 to 230, a factor of 1.4375, so 40 gives 57 (0x39) and 80
  // gives 115 (0x73).
  EXPECT_EQ(solid(40, 80, 160), "#3973e6");
  // Here the colour comes out 2.5 times as bright, 200, 100 and 50, although raising 80 to 230
  // would take 2.875. A change to the brightening must keep dark covers from going further.
  EXPECT_EQ(solid(80, 40, 20), "#c86432");
  // One below the 40 of the accepted rows in its largest channel, and the answer is the neutral
  // grey.
  EXPECT_EQ(solid(39, 10, 10), "#a1a1aa");     // too dark
  EXPECT_EQ(solid(230, 240, 250), "#a1a1aa");  // too light
}

TEST(MediaCover, FitsIntoTheBoxEnlargingSmallPictures) {
  // The longer side becomes 160 and the other 200 * 160 / 300 = 106.67, which is rounded to 107
  // and not cut to 106.
  EXPECT_EQ(fit_into_box_enlarging(300, 200, 160), (std::pair<std::uint32_t, std::uint32_t>{160, 107}));
  EXPECT_EQ(fit_into_box_enlarging(80, 40, 160), (std::pair<std::uint32_t, std::uint32_t>{160, 80}));
  // The plain variant leaves a picture alone that already fits, so swapping the two functions
  // would show here.
  EXPECT_EQ(fit_into_box(80, 40, 160), (std::pair<std::uint32_t, std::uint32_t>{80, 40}));
  const auto png = png_of(3, 2, {1, 2, 3});
  EXPECT_EQ(image_format_of_bytes(png), ImageFormat::png);
  // Two by two pixels with three bytes each make the 12 bytes; the buffer has to match the stated
  // size.
  Image grey{2, 2, ColorType::rgb8, std::vector<std::uint8_t>(12, 128)};
  EXPECT_EQ(image_format_of_bytes(encode_jpeg(grey, 80).value()), ImageFormat::jpeg);
  EXPECT_EQ(image_format_of_bytes(std::vector<std::uint8_t>{1, 2, 3, 4}), std::nullopt);
}

TEST_F(Media, StateRecordsTheTrackInOrder) {
  auto s = track("Spotify.exe", true);
  s.thumbnail = png_of(300, 200, {40, 80, 160});
  media_->set_media_sessions({s}, 0);
  const Record r = state();
  // Collected in iteration order and compared as a list, so a reordered, added or missing field
  // fails the test.
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "artist", "album", "app_id", "app_name", "playing", "position_ms",
                                            "duration_ms", "measured_at_ms", "cover", "color"}));
  EXPECT_EQ(r["title"], "Canción");
  EXPECT_EQ(r["app_name"], "Spotify");
  EXPECT_EQ(r["playing"], true);
  EXPECT_EQ(r["position_ms"], 60000);
  EXPECT_EQ(r["duration_ms"], 240000);
  // The ticks from 1601 to 1970 are 116444736000000000. Taking them off the update time and
  // dividing by 10000 gives this number of milliseconds.
  EXPECT_EQ(r["measured_at_ms"], 1704067200000u);
  const std::string cover = r["cover"].get<std::string>();
  // Stops the test here if the prefix is missing, since the next line cuts off its 23 characters
  // without looking.
  ASSERT_TRUE(cover.starts_with("data:image/jpeg;base64,"));
  const auto jpeg = base64_decode(cover.substr(23)).value();
  const auto decoded = decode_image(jpeg, ImageFormat::jpeg).value();
  EXPECT_EQ(decoded.width, 160u);
  EXPECT_EQ(decoded.height, 107u);
  // The same colour that AccentColours expects for these RGB values, so the JPEG step must not
  // shift it.
  EXPECT_EQ(r["color"], "#3973e6");
}

TEST_F(Media, StateEdgeCases) {
  // Each row starts from a valid playing track, spoils one aspect of it and checks just the fields
  // that depend on it.
  struct Row {
    std::string name;
    std::function<void(SimulatedMediaSession&)> change;
    std::function<void(const Record&)> check;
  };
  const Row rows[] = {
      {"an empty title gives null even while playing", [](auto& s) { s.properties->title = ""; },
       [](const Record& r) { EXPECT_TRUE(r.is_null()); }},
      {"unreadable properties give null", [](auto& s) { s.properties.reset(); },
       [](const Record& r) { EXPECT_TRUE(r.is_null()); }},
      {"unreadable strings are empty",
       [](auto& s) {
         s.properties->artist.reset();
         s.properties->album.reset();
         s.app_id.reset();
       },
       [](const Record& r) {
         EXPECT_EQ(r["artist"], "");
         EXPECT_EQ(r["album"], "");
         EXPECT_EQ(r["app_id"], "");
         EXPECT_EQ(r["app_name"], "");
       }},
      {"negative ticks are 0",
       [](auto& s) {
         s.timeline = MediaTimeline{-5000, -1, kUpdated2024};
       },
       [](const Record& r) {
         EXPECT_EQ(r["position_ms"], 0);
         EXPECT_EQ(r["duration_ms"], 0);
       }},
      {"an update at 1970 reads as now", [](auto& s) { s.timeline->last_updated = 116444736000000000; },
       [](const Record& r) { EXPECT_EQ(r["measured_at_ms"], kStartMs); }},
      {"no update time reads as now", [](auto& s) { s.timeline->last_updated.reset(); },
       [](const Record& r) { EXPECT_EQ(r["measured_at_ms"], kStartMs); }},
      {"an unreadable timeline", [](auto& s) { s.timeline.reset(); },
       [](const Record& r) {
         EXPECT_EQ(r["position_ms"], 0);
         EXPECT_EQ(r["measured_at_ms"], kStartMs);
       }},
      {"no cover leaves cover and colour empty", [](auto&) {},
       [](const Record& r) {
         EXPECT_EQ(r["cover"], "");
         EXPECT_EQ(r["color"], "");
       }},
      {"undecodable bytes leave them empty", [](auto& s) { s.thumbnail = std::vector<std::uint8_t>(100, 7); },
       [](const Record& r) { EXPECT_EQ(r["cover"], ""); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = track("Spotify.exe", true, row.name);  // a title of its own: no cached cover
    row.change(s);
    media_->set_media_sessions({s}, 0);
    // Reads the state after the change has been installed; a null record is a valid answer here
    // and is left to the row's check.
    row.check(state());
  }
}

TEST_F(Media, SessionChoice) {
  struct Row {
    std::string name;
    std::vector<SimulatedMediaSession> sessions;
    // An index into the sessions of the row. Without a value there is no current session, which
    // differs from a current one that is paused.
    std::optional<std::size_t> current;
    bool listable = true;
    // No value means that the state must be null.
    std::optional<std::string> chosen;
  };
  // It is playing and would win over the paused current one if it could be fetched, so the last
  // row fails if it is not skipped.
  const auto unfetchable = [] {
    auto s = track("Hidden", true, "Hidden");
    s.fetchable = false;
    return s;
  }();
  const Row rows[] = {
      {"the playing one over a paused current",
       {track("Paused", false, "A"), track("Playing", true, "B")},
       0,
       true,
       "Playing"},
      {"the current one when it plays", {track("One", true, "A"), track("Two", true, "B")}, 1, true, "Two"},
      {"the paused current with none playing",
       {track("Paused", false, "A"), track("Other", false, "B")},
       0,
       true,
       "Paused"},
      {"none without a current and none playing", {track("Other", false, "B")}, std::nullopt, true, std::nullopt},
      {"none when the list cannot be had", {track("Paused", false, "A")}, 0, false, std::nullopt},
      {"a session that cannot be fetched is skipped", {track("Paused", false, "A"), unfetchable}, 0, true, "Paused"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    media_->set_media_sessions(row.sessions, row.current);
    // Set again for every row, because the backend is shared by the loop and the unreadable list
    // of one row would otherwise carry over to the next.
    media_->set_list_readable(row.listable);
    const Record r = state();
    if (!row.chosen) {
      EXPECT_TRUE(r.is_null());
    } else {
      EXPECT_EQ(r["app_id"], *row.chosen);
    }
  }
}

TEST_F(Media, CoverIsCachedPerTrackAndTooLargeIsRemembered) {
  auto s = track("Spotify.exe", true);
  // The cover is refused and the result is an empty cover. That result is stored like a good one,
  // which the next request relies on.
  s.thumbnail = std::vector<std::uint8_t>(8'000'001, 0);
  media_->set_media_sessions({s}, 0);
  EXPECT_EQ(state()["cover"], "");
  // The same track publishing a good cover later keeps the remembered empty pair.
  s.thumbnail = png_of(80, 40, {255, 0, 0});
  media_->set_media_sessions({s}, 0);
  EXPECT_EQ(state()["cover"], "");
  // The key is title, 0x01 and artist, without the album. The literal is split on purpose: written
  // in one piece, the A of "Artista" is a hex digit and would become part of the escape, giving
  // 0x1A.
  EXPECT_EQ(backend_->memory->COVER_CACHE.key,
            "Canción\x01"
            "Artista");
  // A new track computes its own.
  s.properties->title = "Otra";
  // The picture is the same as before and just the title differs, so a filled cover proves that
  // the new key caused the computation.
  media_->set_media_sessions({s}, 0);
  const Record r = state();
  EXPECT_EQ(r["color"], "#ff0000");
  const auto jpeg = base64_decode(r["cover"].get<std::string>().substr(23)).value();
  const auto decoded = decode_image(jpeg, ImageFormat::jpeg).value();
  EXPECT_EQ(decoded.width, 160u);
  EXPECT_EQ(decoded.height, 80u);
}

TEST_F(Media, ToggleWhilePlayingFadesOutPausesAndRestores) {
  // The fade makes 16 writes 28 ms apart, from 0 to 420 ms. The pause follows at 16 * 28 = 448 ms,
  // when the level is already 0, and the old level returns 120 ms later.
  spotify(true);
  EXPECT_EQ(call("media_control", R"({"action":"toggle"})"), (std::pair<bool, std::string>{true, "null"}));
  const auto w = writes("s1");
  ASSERT_EQ(w.size(), 17u);
  expect_fade(w, 0, 0, 28, 0.4f * (1 - 0.01123046875f), 0.0f);
  EXPECT_EQ(controls(), (std::vector<std::string>{"448 control Spotify.exe pause"}));
  // The level must come back after the pause and not before it, or the end of the track would be
  // heard at full volume. It is also what leaves the player's own volume unchanged for the next
  // start.
  EXPECT_EQ(w[16].ms, 568);
  EXPECT_FLOAT_EQ(w[16].value, 0.4f);
  EXPECT_EQ(media_->playing_of(0), false);
  // The other program's stream must not receive a single write during the whole sequence.
  EXPECT_TRUE(writes("call").empty());
}

TEST_F(Media, ToggleWhilePausedMutesPlaysAndFadesIn) {
  // One write mutes the player, 16 make up the fade and one sets the exact level, 18 in all.
  // Muting comes before the play command so that the start is not heard at full volume.
  spotify(false);
  EXPECT_EQ(call("media_control", R"({"action":"toggle"})").first, true);
  const auto w = writes("s1");
  ASSERT_EQ(w.size(), 18u);
  EXPECT_EQ(w[0].ms, 0);
  EXPECT_EQ(w[0].value, 0.0f);
  EXPECT_EQ(controls(), (std::vector<std::string>{"0 control Spotify.exe play"}));
  // The fade waits 150 ms after the play command and then steps every 37 ms. Its first value is
  // 0.4 * 0.01123046875, about 0.0045.
  expect_fade(w, 1, 150, 37, 0.4f * 0.01123046875f, 0.4f);
  // One step after the last fade write, at 742 ms.
  EXPECT_EQ(w[17].ms, 150 + 16 * 37);
  EXPECT_FLOAT_EQ(w[17].value, 0.4f);
}

TEST_F(Media, ControlAnswers) {
  struct Row {
    std::string name;
    bool playing;
    std::string action;
    std::pair<bool, std::string> answer;
    // The number of volume writes expected for the player's stream. The rows with one write are
    // those where the player is already in the wanted state.
    std::size_t writes;
    std::vector<std::string> controls;
  };
  const Row rows[] = {
      {"pause while paused only resets the level", false, "pause", {true, "null"}, 1, {}},
      {"play while playing only resets the level", true, "play", {true, "null"}, 1, {}},
      {"Play is not play", true, "Play", rejected("No conozco Play"), 0, {}},
      {"next touches no volume", true, "next", {true, "null"}, 0, {"0 control Spotify.exe next"}},
      {"prev", true, "prev", {true, "null"}, 0, {"0 control Spotify.exe previous"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new backend for each row brings the log and the clock back to zero, which the "0 control"
    // times need. The app keeps running, so its connection has to be replaced as well or it would
    // still drive the old backend.
    media_ = make_simulated_media();
    backend_ = media_->backend();
    app_.platform().media = std::make_shared<MediaConnection>(backend_);
    spotify(row.playing);
    // Doubled braces are fmt's escape for single ones, so the argument reads {"action":"pause"}.
    EXPECT_EQ(call("media_control", fmt::format(R"({{"action":"{}"}})", row.action)), row.answer);
    const auto w = writes("s1");
    ASSERT_EQ(w.size(), row.writes);
    if (row.writes == 1) {
      EXPECT_FLOAT_EQ(w[0].value, 0.4f);
    }
    EXPECT_EQ(controls(), row.controls);
  }
}

TEST_F(Media, ControlWithoutSessionOrRefused) {
  // Nothing has been installed yet, so there is no session to control and the command is rejected
  // instead of doing nothing.
  EXPECT_EQ(call("media_control", R"({"action":"toggle"})"), rejected("No hay música sonando"));
  auto s = track("Spotify.exe", false);
  s.refusals["play"] = "El reproductor no quiso";
  media_->set_media_sessions({s}, 0);
  media_->set_audio_sessions({stream("s1", "spotify.exe", 0.4f)});
  // The refusal is the answer; the sequence still ends at the level.
  EXPECT_EQ(call("media_control", R"({"action":"play"})"), rejected("El reproductor no quiso"));
  // Play mutes the stream first, so without the closing write a refused start would leave the
  // player silent.
  EXPECT_FLOAT_EQ(media_->volume_of("s1").value(), 0.4f);
}

TEST_F(Media, DuckFadesToFifteenPercentAndBack) {
  spotify(true);
  EXPECT_EQ(call("media_duck", R"({"on":true})"), (std::pair<bool, std::string>{true, "null"}));
  auto w = writes("s1");
  ASSERT_EQ(w.size(), 16u);
  // Ducking removes 85 percent, so 0.4 ends at 0.4 * 0.15 = 0.06. The first step removes 0.85 *
  // 0.01123046875 of the level.
  expect_fade(w, 0, 0, 25, 0.4f * (1 - 0.85f * 0.01123046875f), 0.06f);
  EXPECT_TRUE(backend_->memory->DUCK_STATE);
  // A second on changes nothing.
  EXPECT_EQ(call("media_duck", R"({"on":true})").first, true);
  EXPECT_EQ(writes("s1").size(), 16u);
  // Taken before the off command, so that the writes of the first fade fall outside the filter and
  // the new fade can be timed from here.
  const auto off_at = now_ms();
  EXPECT_EQ(call("media_duck", R"({"on":false})").first, true);
  w = writes("s1", off_at);
  ASSERT_EQ(w.size(), 17u);
  expect_fade(w, 0, off_at, 43, 0.06f + 0.4f * 0.85f * 0.01123046875f, 0.4f);
  // Compared exactly: the seventeenth write sets the remembered level itself, so repeated ducking
  // cannot let the volume drift.
  EXPECT_EQ(w[16].value, 0.4f);
  EXPECT_FALSE(backend_->memory->DUCK_STATE);
  EXPECT_TRUE(writes("call").empty());
}

TEST_F(Media, DuckCases) {
  struct Row {
    std::string name;
    std::vector<SimulatedMediaSession> sessions;
    std::vector<SimulatedAudioSession> audio;
    // Whether the duck flag must be set after the on command. It stays clear when no stream was
    // lowered.
    bool ducks;
    std::vector<std::pair<std::string, float>> after_on;  // session, level after on
    std::vector<std::pair<std::string, float>> after_off;
  };
  // Lowered levels are 15 percent of the old ones, as in 0.5 to 0.075 and 0.8 to 0.12. A stream at
  // 0.01 is treated as 1.0, so it rises to 0.15 and ends at 1.0 rather than returning to near
  // silence.
  const Row rows[] = {
      {"paused: nothing",
       {track("Spotify.exe", false)},
       {stream("s1", "spotify.exe", 0.4f)},
       false,
       {{"s1", 0.4f}},
       {{"s1", 0.4f}}},
      {"a muted session counts as full",
       {track("Spotify.exe", true)},
       {stream("s1", "spotify.exe", 0.01f)},
       true,
       {{"s1", 0.15f}},
       {{"s1", 1.0f}}},
      {"two chrome sessions together",
       {track("Chrome", true)},
       {stream("c1", "chrome.exe", 0.5f), stream("c2", "chrome.exe", 0.8f, 101), stream("x", "other.exe", 1.0f, 102)},
       true,
       {{"c1", 0.075f}, {"c2", 0.12f}, {"x", 1.0f}},
       {{"c1", 0.5f}, {"c2", 0.8f}, {"x", 1.0f}}},
      {"a path app id selects its executable",
       {track("C:\\Program Files\\Foo\\FOO.EXE", true)},
       {stream("f", "foo.exe", 0.6f), stream("g", "bar.exe", 0.6f, 101)},
       true,
       {{"f", 0.09f}, {"g", 0.6f}},
       {{"f", 0.6f}}},
      {"an unknown player lowers nobody",
       {track("Vendor.Store_abc!App", true)},
       {stream("s1", "spotify.exe", 0.4f), stream("call", "othercall.exe", 0.9f, 200)},
       false,
       {{"s1", 0.4f}, {"call", 0.9f}},
       {{"s1", 0.4f}, {"call", 0.9f}}},
      {"own and pid 0 sessions are never touched",
       {track("Spotify.exe", true)},
       {stream("own", "spotify.exe", 0.4f, 4242), stream("zero", "spotify.exe", 0.4f, 0)},
       false,
       {{"own", 0.4f}, {"zero", 0.4f}},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    media_ = make_simulated_media();
    // The duck flag and the remembered levels live in the backend's memory, so a new backend also
    // keeps one row's ducking out of the next.
    backend_ = media_->backend();
    app_.platform().media = std::make_shared<MediaConnection>(backend_);
    media_->set_media_sessions(row.sessions, 0);
    media_->set_audio_sessions(row.audio);
    call("media_duck", R"({"on":true})");
    EXPECT_EQ(backend_->memory->DUCK_STATE, row.ducks);
    for (const auto& [id, level] : row.after_on) EXPECT_NEAR(media_->volume_of(id).value(), level, 1e-5) << id;
    call("media_duck", R"({"on":false})");
    EXPECT_FALSE(backend_->memory->DUCK_STATE);
    // The off command is sent even where nothing was lowered, and it must then leave the levels as
    // they are.
    for (const auto& [id, level] : row.after_off) EXPECT_FLOAT_EQ(media_->volume_of(id).value(), level) << id;
  }
}

TEST_F(Media, ASessionAddedWhileDuckedIsRestoredWithTheOthers) {
  spotify(true);
  call("media_duck", R"({"on":true})");
  // It arrives at 0.8 after the fade has ended, so nothing has lowered it so far.
  media_->add_audio_session(stream("s2", "spotify.exe", 0.8f, 101));
  // A play while ducked puts every session at its ducked level, the new one too.
  call("media_control", R"({"action":"play"})");
  EXPECT_NEAR(media_->volume_of("s1").value(), 0.06f, 1e-6);
  // 0.8 * 0.15 = 0.12. The level of 0.8 has to be remembered at this point, since the off command
  // below restores it.
  EXPECT_NEAR(media_->volume_of("s2").value(), 0.12f, 1e-6);
  call("media_duck", R"({"on":false})");
  EXPECT_FLOAT_EQ(media_->volume_of("s1").value(), 0.4f);
  EXPECT_FLOAT_EQ(media_->volume_of("s2").value(), 0.8f);
}

TEST_F(Media, UnduckRestoresTheDuckedPlayerWhicheverIsCurrent) {
  media_->set_media_sessions({track("Spotify.exe", true), track("Chrome", true, "Video")}, 0);
  media_->set_audio_sessions({stream("s1", "spotify.exe", 0.4f), stream("c1", "chrome.exe", 0.7f, 101)});
  call("media_duck", R"({"on":true})");
  EXPECT_NEAR(media_->volume_of("s1").value(), 0.06f, 1e-6);
  // Both players are playing, so the change of current moves the choice to Chrome. Restoring by
  // the current choice would leave Spotify at 0.06.
  media_->set_current(1);
  call("media_duck", R"({"on":false})");
  EXPECT_FLOAT_EQ(media_->volume_of("s1").value(), 0.4f);
  EXPECT_FLOAT_EQ(media_->volume_of("c1").value(), 0.7f);
  EXPECT_TRUE(writes("c1").empty());
  // With no session at all the lowered player comes back too.
  media_->set_current(0);
  call("media_duck", R"({"on":true})");
  // With the list empty there is nothing left to choose from, so the restore has to rely on what
  // was remembered when ducking.
  media_->set_media_sessions({}, std::nullopt);
  call("media_duck", R"({"on":false})");
  EXPECT_FLOAT_EQ(media_->volume_of("s1").value(), 0.4f);
  EXPECT_FALSE(backend_->memory->DUCK_STATE);
}

TEST_F(Media, UnknownPlayerStillGetsItsTransport) {
  media_->set_media_sessions({track("Vendor.Store_abc!App", false)}, 0);
  media_->set_audio_sessions({stream("call", "othercall.exe", 0.9f, 200)});
  EXPECT_EQ(call("media_control", R"({"action":"toggle"})").first, true);
  EXPECT_EQ(controls(), (std::vector<std::string>{"0 control Vendor.Store_abc!App play"}));
  // An id that maps to no program must not fall back to the streams that happen to exist.
  EXPECT_TRUE(writes("call").empty());
  EXPECT_EQ(now_ms(), 150 + 16 * 37);  // the fades still wait their time
}

TEST_F(Media, LevelIsTheLargestPeak) {
  auto a = stream("a", "chrome.exe", 1.0f);
  a.peak = 0.2f;
  auto b = stream("b", "chrome.exe", 1.0f, 101);
  // Not a number has to be passed over: a careless maximum could return it or lose the 0.7 that
  // follows.
  b.peak = std::numeric_limits<float>::quiet_NaN();
  auto c = stream("c", "chrome.exe", 1.0f, 102);
  c.peak = 0.7f;
  auto d = stream("d", "other.exe", 1.0f, 103);
  // Louder than the others but from another program, so it must not count.
  d.peak = 0.9f;
  media_->set_audio_sessions({a, b, c, d});
  // The text is "0.7" and not the longer decimal that the float gives when widened to double.
  EXPECT_EQ(call("media_level", R"({"appId":"Chrome"})"), (std::pair<bool, std::string>{true, "0.7"}));
  // No stream belongs to this player, which is a valid reading of zero and not an error.
  EXPECT_EQ(call("media_level", R"({"appId":"Spotify.exe"})"), (std::pair<bool, std::string>{true, "0.0"}));
  EXPECT_EQ(call("media_level", R"({})").first, false);
}

// A facility whose every use fails unexpectedly.
class Broken final : public MediaFacility {
 public:
  std::unique_ptr<MediaSessionManager> request_manager() override { throw std::runtime_error("roto"); }
  std::optional<std::string> owner_program(std::string_view) override { throw std::runtime_error("roto"); }
};

TEST_F(Media, FaultsAnswerNullZeroOrRejection) {
  // The connection made by the fixture shares backend_, so exchanging the facility inside it is
  // enough to make later calls fail.
  backend_->media = std::make_shared<Broken>();
  media_->set_audio_sessions({stream("x", "x.exe", 1.0f)});
  EXPECT_EQ(call("media_state"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(call("media_duck", R"({"on":true})"), (std::pair<bool, std::string>{true, "null"}));
  // The fault gives the text "0", while a reading without a matching stream gives "0.0".
  EXPECT_EQ(call("media_level", R"({"appId":"Store!App"})"), (std::pair<bool, std::string>{true, "0"}));
  const auto [ok, text] = call("media_control", R"({"action":"toggle"})");
  EXPECT_FALSE(ok);
  // The transport is the one command here that passes the fault on, and its rejection carries the
  // exception's text.
  EXPECT_NE(text.find("roto"), std::string::npos) << text;
}

}  // namespace
}  // namespace velko
