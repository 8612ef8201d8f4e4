/*
 * Keeps media sessions and audio sessions as lists that setters or a scenario record fill, and
 * hands out handles that read them. A Session finds its entry by index and an Audio by id on each
 * call, so handles see later changes to the lists. They share the mutex of SimulatedMedia, and
 * playback requests and successful volume changes are logged with the clock's time. Handles are
 * given a strong reference taken from self_, which make_simulated_media must have set. backend()
 * bundles the object with its clock and memory.
 */
#include "platform/sim/media_sim.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "common/file_io.hpp"
#include "common/image/image.hpp"

namespace velko {

// Holds only a position in the list: after set_media_sessions the same handle reads whatever entry
// now stands at that index.
class SimulatedMedia::Session final : public MediaSession {
 public:
  Session(std::shared_ptr<SimulatedMedia> owner, std::size_t index) : owner_(std::move(owner)), index_(index) {}

  std::optional<std::string> app_id() override {
    std::lock_guard lock(owner_->mutex_);
    return data().app_id;
  }
  std::optional<MediaProperties> properties() override {
    std::lock_guard lock(owner_->mutex_);
    return data().properties;
  }
  std::optional<MediaTimeline> timeline() override {
    std::lock_guard lock(owner_->mutex_);
    return data().timeline;
  }
  std::optional<bool> playing() override {
    std::lock_guard lock(owner_->mutex_);
    return data().playing;
  }
  std::optional<std::vector<std::uint8_t>> thumbnail(std::uint64_t max_bytes) override {
    std::lock_guard lock(owner_->mutex_);
    const auto& bytes = data().thumbnail;
    // An image without bytes counts as none; one of exactly max_bytes is still returned.
    if (!bytes || bytes->empty() || bytes->size() > max_bytes) return std::nullopt;
    return bytes;
  }
  std::expected<void, std::string> play() override { return request("play", true); }
  std::expected<void, std::string> pause() override { return request("pause", false); }
  // Skipping in either direction passes no playing state, so it leaves the session's state, and
  // the choice of current session, as they were.
  std::expected<void, std::string> next() override { return request("next", std::nullopt); }
  std::expected<void, std::string> previous() override { return request("previous", std::nullopt); }

 private:
  // The caller must hold the owner's mutex for as long as it uses the reference, since a setter
  // can replace the list. An index beyond a list that has become shorter throws std::out_of_range.
  SimulatedMediaSession& data() { return owner_->media_.at(index_); }

  std::expected<void, std::string> request(const char* action, std::optional<bool> playing) {
    std::lock_guard lock(owner_->mutex_);
    auto& session = data();
    // Logged before the refusal is looked up, so refused requests appear in the log too. A session
    // without an app id leaves an empty field between two spaces.
    owner_->record(fmt::format("control {} {}", session.app_id.value_or(""), action));
    // Refusals are keyed by the action word, such as "pause"; the stored text becomes the error
    // and the playing state stays unchanged.
    if (auto refusal = session.refusals.find(action); refusal != session.refusals.end()) {
      return std::unexpected(refusal->second);
    }
    if (playing) session.playing = *playing;
    return {};
  }

  std::shared_ptr<SimulatedMedia> owner_;
  std::size_t index_;
};

class SimulatedMedia::Manager final : public MediaSessionManager {
 public:
  explicit Manager(std::shared_ptr<SimulatedMedia> owner) : owner_(std::move(owner)) {}

  std::shared_ptr<MediaSession> current() override {
    std::lock_guard lock(owner_->mutex_);
    // The chosen index is not checked when it is set, so one past the end is treated here as no
    // current session.
    if (!owner_->current_ || *owner_->current_ >= owner_->media_.size()) return nullptr;
    return std::make_shared<Session>(owner_, *owner_->current_);
  }
  std::optional<std::vector<std::shared_ptr<MediaSession>>> sessions() override {
    std::lock_guard lock(owner_->mutex_);
    if (!owner_->list_readable_) return std::nullopt;
    std::vector<std::shared_ptr<MediaSession>> out;
    for (std::size_t i = 0; i < owner_->media_.size(); ++i) {
      // The index is the position in the full list, not in the result: if entry 0 cannot be
      // fetched, the first handle returned still refers to entry 1. current() does not look at
      // this flag.
      if (owner_->media_[i].fetchable) out.push_back(std::make_shared<Session>(owner_, i));
    }
    return out;
  }

 private:
  std::shared_ptr<SimulatedMedia> owner_;
};

class SimulatedMedia::Audio final : public AudioSession {
 public:
  Audio(std::shared_ptr<SimulatedMedia> owner, std::string id) : owner_(std::move(owner)), id_(std::move(id)) {}

  // The id never changes after construction, so no lock is needed.
  std::string identity() override { return id_; }
  std::optional<std::uint32_t> pid() override {
    std::lock_guard lock(owner_->mutex_);
    const auto* s = find();
    return s != nullptr ? s->pid : std::nullopt;
  }
  std::string program() override {
    std::lock_guard lock(owner_->mutex_);
    const auto* s = find();
    return s != nullptr ? s->program : std::string();
  }
  std::optional<float> volume() override {
    std::lock_guard lock(owner_->mutex_);
    const auto* s = find();
    return s != nullptr ? s->volume : std::nullopt;
  }
  bool set_volume(float volume) override {
    std::lock_guard lock(owner_->mutex_);
    auto* s = find();
    // An ended or read-only session refuses the change, and nothing is logged for it.
    if (s == nullptr || !s->writable) return false;
    s->volume = volume;
    owner_->record(fmt::format("volume {} {}", id_, volume));
    return true;
  }
  std::optional<float> peak() override {
    std::lock_guard lock(owner_->mutex_);
    const auto* s = find();
    return s != nullptr ? s->peak : std::nullopt;
  }

 private:
  // The owner's mutex must be held by the caller, while the pointer is in use as well, because
  // adding a session can move the entries. Where ids repeat, the first entry is found.
  SimulatedAudioSession* find() {
    for (auto& s : owner_->audio_)
      if (s.id == id_) return &s;
    return nullptr;  // the session has ended
  }

  std::shared_ptr<SimulatedMedia> owner_;
  std::string id_;
};

std::unique_ptr<MediaSessionManager> SimulatedMedia::request_manager() {
  std::lock_guard lock(mutex_);
  if (!reachable_) return nullptr;
  // The manager takes a strong reference, so it keeps the simulation alive by itself.
  return std::make_unique<Manager>(self_.lock());
}

// No owner is known for any argument.
std::optional<std::string> SimulatedMedia::owner_program(std::string_view) { return std::nullopt; }

std::optional<std::vector<std::shared_ptr<AudioSession>>> SimulatedMedia::sessions() {
  std::lock_guard lock(mutex_);
  if (!audio_reachable_) return std::nullopt;
  std::vector<std::shared_ptr<AudioSession>> out;
  for (const auto& s : audio_) {
    // A session without controls gets no handle, though volume_of still finds it by id.
    if (s.controls) out.push_back(std::make_shared<Audio>(self_.lock(), s.id));
  }
  return out;
}

std::uint32_t SimulatedMedia::own_pid() {
  std::lock_guard lock(mutex_);
  return own_pid_;
}

bool SimulatedMedia::is_program(std::string_view program, std::string_view windows_exe) {
  // An exact comparison, so a difference in case makes the names differ.
  return program == windows_exe;
}

void SimulatedMedia::set_media_sessions(std::vector<SimulatedMediaSession> sessions,
                                        std::optional<std::size_t> current) {
  std::lock_guard lock(mutex_);
  media_ = std::move(sessions);
  current_ = current;
}

void SimulatedMedia::set_current(std::optional<std::size_t> current) {
  std::lock_guard lock(mutex_);
  current_ = current;
}

void SimulatedMedia::set_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

void SimulatedMedia::set_list_readable(bool readable) {
  std::lock_guard lock(mutex_);
  list_readable_ = readable;
}

void SimulatedMedia::set_audio_sessions(std::vector<SimulatedAudioSession> sessions) {
  std::lock_guard lock(mutex_);
  audio_ = std::move(sessions);
}

// Appends without touching the others, so existing handles go on finding their sessions by id.
void SimulatedMedia::add_audio_session(SimulatedAudioSession session) {
  std::lock_guard lock(mutex_);
  audio_.push_back(std::move(session));
}

void SimulatedMedia::set_audio_reachable(bool reachable) {
  std::lock_guard lock(mutex_);
  audio_reachable_ = reachable;
}

void SimulatedMedia::set_own_pid(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  own_pid_ = pid;
}

void SimulatedMedia::set_unix_start_ms(std::uint64_t ms) {
  std::lock_guard lock(mutex_);
  unix_start_ms_ = ms;
}

std::optional<float> SimulatedMedia::volume_of(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : audio_)
    if (s.id == id) return s.volume;
  return std::nullopt;
}

std::optional<bool> SimulatedMedia::playing_of(std::size_t session) const {
  std::lock_guard lock(mutex_);
  // An index past the end yields none here, where a Session handle would throw.
  return session < media_.size() ? media_[session].playing : std::nullopt;
}

std::vector<MediaLogEntry> SimulatedMedia::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Moves the time in behind the first word: "control player play" logged at 1500 ms becomes
// "control 1500 player play". Fractions of a millisecond are dropped.
std::vector<std::string> SimulatedMedia::log_lines() const {
  std::vector<std::string> out;
  // log() takes the lock and returns a copy, so the formatting runs without holding the mutex.
  for (const auto& entry : log()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(entry.at).count();
    const auto space = entry.line.find(' ');
    out.push_back(fmt::format("{} {} {}", entry.line.substr(0, space), ms, entry.line.substr(space + 1)));
  }
  return out;
}

// Takes no lock: the callers, request and set_volume, already hold the mutex, which also keeps the
// entries in the order of the changes.
void SimulatedMedia::record(std::string line) { log_.push_back(MediaLogEntry{clock_->now(), std::move(line)}); }

std::shared_ptr<MediaBackend> SimulatedMedia::backend() {
  auto backend = std::make_shared<MediaBackend>();
  auto self = self_.lock();
  backend->media = self;
  backend->audio = self;
  backend->clock = clock_;
  // The capture keeps the simulation alive as long as the function exists, and the start time is
  // read on each call, so a later set_unix_start_ms takes effect.
  backend->unix_time_ms = [self] {
    std::lock_guard lock(self->mutex_);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(self->clock_->now()).count();
    // Wall time is the start plus the clock's reading: 1000000 and 2500 ms give 1002500. A
    // negative reading counts as 0, since the cast to unsigned would turn it into a huge number.
    return self->unix_start_ms_ + static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed));
  };
  backend->memory = memory_;
  return backend;
}

std::shared_ptr<SimulatedMedia> make_simulated_media() {
  auto media = std::shared_ptr<SimulatedMedia>(new SimulatedMedia());
  // Has to follow construction, as the reference can only be made from an existing shared_ptr.
  // Without it, self_.lock() would give null to each manager, audio handle and backend.
  media->self_ = media;
  return media;
}

namespace {

// A missing key and an explicit null both mean none; an empty string is kept as a text.
std::optional<std::string> optional_text(const Record& object, const char* key) {
  if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
  return object.at(key).get<std::string>();
}

std::optional<std::int64_t> optional_ticks(const Record& object, const char* key) {
  if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
  return object.at(key).get<std::int64_t>();
}

std::optional<float> optional_level(const Record& object, const char* key) {
  if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
  const auto& v = object.at(key);
  // JSON has no literal for NaN, so a scenario writes the string "nan" to get one.
  if (v.is_string() && v.get<std::string>() == "nan") return std::numeric_limits<float>::quiet_NaN();
  return v.get<float>();
}

// Makes either raw filler or a real encoded picture of one colour. The picture defaults to a
// single black pixel encoded as PNG.
std::expected<std::vector<std::uint8_t>, std::string> scenario_thumbnail(const Record& t) {
  // The given number of zero bytes, with no picture in them; this serves for sizes, and the other
  // keys are ignored.
  if (t.contains("bytes")) return std::vector<std::uint8_t>(t.at("bytes").get<std::size_t>(), 0);
  Image image;
  image.width = t.value("width", 1u);
  image.height = t.value("height", 1u);
  image.type = ColorType::rgb8;
  const std::string fill = t.value("fill", std::string("#000000"));
  if (fill.size() != 7 || fill[0] != '#') return std::unexpected(fmt::format("bad colour {}", fill));
  std::array<std::uint8_t, 3> rgb{};
  // Two hex digits for each channel, starting after the '#': "#ff8000" gives 255, 128, 0. A pair
  // that does not start with a number makes std::stoul throw.
  for (std::size_t i = 0; i < 3; ++i)
    rgb[i] = static_cast<std::uint8_t>(std::stoul(fill.substr(1 + i * 2, 2), nullptr, 16));
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  // Three bytes to a pixel without padding, so i % 3 picks the channel.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = rgb[i % 3];
  return t.value("format", std::string("png")) == "jpeg" ? encode_jpeg(image, 95) : encode_png(image);
}

std::expected<SimulatedMediaSession, std::string> parse_session(const Record& s) {
  SimulatedMediaSession session;
  session.app_id = optional_text(s, "app_id");
  // Setting this to false makes the reading as a whole fail; leaving out single texts instead
  // gives properties with those fields empty. The timeline follows the same pattern.
  if (s.value("properties", true)) {
    session.properties =
        MediaProperties{optional_text(s, "title"), optional_text(s, "artist"), optional_text(s, "album")};
  }
  if (s.value("timeline", true)) {
    session.timeline =
        MediaTimeline{optional_ticks(s, "position"), optional_ticks(s, "end"), optional_ticks(s, "updated")};
  }
  // Any status other than "playing" means not playing; without a status the state is unknown.
  if (auto status = optional_text(s, "status")) session.playing = *status == "playing";
  if (s.contains("thumbnail") && !s.at("thumbnail").is_null()) {
    auto bytes = scenario_thumbnail(s.at("thumbnail"));
    if (!bytes) return std::unexpected(bytes.error());
    session.thumbnail = std::move(*bytes);
  }
  // A named copy, because items() only refers to the object it walks and a temporary could be gone
  // before the loop starts.
  const Record refusals = s.value("refuse", Record::object());
  for (const auto& [action, text] : refusals.items()) {
    session.refusals[action] = text.get<std::string>();
  }
  session.fetchable = s.value("fetchable", true);
  return session;
}

}  // namespace

// Keys left out fall back to a reachable system without sessions. Errors found in a thumbnail come
// back as text, but a member of the wrong type throws, which load_media_scenario_file catches.
std::expected<std::shared_ptr<SimulatedMedia>, std::string> load_media_scenario(const Record& scenario) {
  auto media = make_simulated_media();
  const Record m = scenario.value("media", Record::object());
  std::vector<SimulatedMediaSession> sessions;
  for (const auto& s : m.value("sessions", Record::array())) {
    auto session = parse_session(s);
    // The first bad session abandons the whole scenario, so no partly filled object is returned.
    if (!session) return std::unexpected(session.error());
    sessions.push_back(std::move(*session));
  }
  std::optional<std::size_t> current;
  if (m.contains("current") && !m.at("current").is_null()) current = m.at("current").get<std::size_t>();
  media->set_media_sessions(std::move(sessions), current);
  media->set_reachable(m.value("reachable", true));
  media->set_list_readable(m.value("listable", true));
  std::vector<SimulatedAudioSession> audio;
  for (const auto& a : scenario.value("audio_sessions", Record::array())) {
    SimulatedAudioSession session;
    session.id = a.value("id", std::string());
    if (a.contains("pid") && !a.at("pid").is_null()) session.pid = a.at("pid").get<std::uint32_t>();
    session.program = a.value("program", std::string());
    session.volume = optional_level(a, "volume");
    session.peak = optional_level(a, "peak");
    session.writable = a.value("writable", true);
    session.controls = a.value("controls", true);
    audio.push_back(std::move(session));
  }
  media->set_audio_sessions(std::move(audio));
  // Without these two keys the values the object was built with stay in place.
  if (scenario.contains("own_pid")) media->set_own_pid(scenario.at("own_pid").get<std::uint32_t>());
  if (scenario.contains("unix_ms")) media->set_unix_start_ms(scenario.at("unix_ms").get<std::uint64_t>());
  return media;
}

std::expected<std::shared_ptr<SimulatedMedia>, std::string> load_media_scenario_file(
    const std::filesystem::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return std::unexpected(text.error());
  auto scenario = parse_record(*text);
  if (!scenario) return std::unexpected(scenario.error());
  // The try covers only the building of the scenario; read and parse errors have already been
  // returned as values.
  try {
    return load_media_scenario(*scenario);
  } catch (const std::exception& error) {  // a member of the wrong type
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace velko
