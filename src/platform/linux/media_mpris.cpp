// MPRIS has no current player: the players' bus names, sorted by their
// bytes, stand for the system's list, and the first is taken as current.
// The app id is the bus name without the MPRIS prefix ("spotify",
// "chromium.instance4242"). Every call is bounded, so a hung player reads as
// unreadable instead of holding the command.

#include "platform/linux/media_mpris.hpp"

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "common/text.hpp"
#include "platform/linux/audio_sessions_pulse.hpp"
#include "platform/linux/cover_fetch.hpp"

namespace velko {
namespace {

// Finds the MPRIS players on the session bus and wraps each one as a media session. Every request
// for a manager lists the bus names afresh, keeps the players in sorted order and hands them over
// as a fixed list, from which session objects are built on demand. Facility, manager and sessions
// share one connection through a mutex that lets a single call run at a time. D-Bus errors are
// caught where the call is made and come back as nullopt, null or an error text, so a player that
// quits midway shows up as a failed read.
constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
// Applies to one D-Bus call, and the bus mutex is held for that long. timeline() makes up to two
// calls, so a slow player can keep it for about 4 seconds, and others wanting the bus wait behind
// it.
constexpr auto kCallTimeout = std::chrono::seconds(2);

using Metadata = std::map<std::string, sdbus::Variant>;

// The bus connection, one call at a time.
class Bus {
 public:
  explicit Bus(std::unique_ptr<sdbus::IConnection> connection) : connection_(std::move(connection)) {}

  // The lock lasts until the callable returns or throws. The mutex is not recursive, so a callable
  // must not use with() again on the same Bus.
  template <class Call>
  auto with(Call call) {
    std::lock_guard lock(mutex_);
    return call(*connection_);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<sdbus::IConnection> connection_;
};

// Accepts whichever integer width a player sends for its length or position. A double, a string or
// another type gives nullopt, and the caller then leaves its field untouched.
std::optional<std::int64_t> integer_of(const sdbus::Variant& v) {
  if (v.containsValueOfType<std::int64_t>()) return v.get<std::int64_t>();
  if (v.containsValueOfType<std::uint64_t>()) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
  }
  if (v.containsValueOfType<std::int32_t>()) return v.get<std::int32_t>();
  if (v.containsValueOfType<std::uint32_t>()) return v.get<std::uint32_t>();
  if (v.containsValueOfType<std::int16_t>()) return v.get<std::int16_t>();
  if (v.containsValueOfType<std::uint16_t>()) return v.get<std::uint16_t>();
  if (v.containsValueOfType<std::uint8_t>()) return v.get<std::uint8_t>();
  return std::nullopt;
}

// A missing key and a value that is not a string both give nullopt; an empty string is passed on
// as it is.
std::optional<std::string> text_of(const Metadata& metadata, const std::string& key) {
  auto found = metadata.find(key);
  if (found == metadata.end() || !found->second.containsValueOfType<std::string>()) return std::nullopt;
  return found->second.get<std::string>();
}

class MprisSession final : public MediaSession {
 public:
  MprisSession(std::shared_ptr<Bus> bus, std::string name) : bus_(std::move(bus)), name_(std::move(name)) {}

  // Relies on the filter in request_manager(): substr would throw for a name shorter than the
  // prefix.
  std::optional<std::string> app_id() override { return name_.substr(kPrefix.size()); }

  std::optional<MediaProperties> properties() override {
    const auto metadata = read_metadata();
    if (!metadata) return std::nullopt;
    MediaProperties out;
    out.title = text_of(*metadata, "xesam:title");
    if (auto found = metadata->find("xesam:artist"); found != metadata->end()) {
      // MPRIS defines the artist as a list, but a plain string is taken too. An empty list yields
      // an empty artist, not a missing one.
      if (found->second.containsValueOfType<std::vector<std::string>>()) {
        const auto artists = found->second.get<std::vector<std::string>>();
        std::string joined;
        // The separator goes in only once something has been joined: "A" and "B" give "A, B".
        for (const auto& artist : artists) joined += (joined.empty() ? "" : ", ") + artist;
        out.artist = joined;
      } else if (found->second.containsValueOfType<std::string>()) {
        out.artist = found->second.get<std::string>();
      }
    }
    out.album = text_of(*metadata, "xesam:album");
    return out;
  }

  // The length comes from the metadata kept by this session, the position from a new call each
  // time. Only unreadable metadata fails the whole result; a missing length or position just
  // leaves that field at its default.
  std::optional<MediaTimeline> timeline() override {
    const auto metadata = read_metadata();
    if (!metadata) return std::nullopt;
    MediaTimeline out;
    if (auto found = metadata->find("mpris:length"); found != metadata->end()) {
      // MPRIS counts in microseconds and the timeline in tenths of those: 3 seconds arrive as
      // 3000000 and are stored as 30000000.
      if (auto us = integer_of(found->second)) out.end = *us * 10;
    }
    // Read last, as close as can be to the moment it is reported for.
    if (auto position = property("Position")) {
      if (auto us = integer_of(*position)) out.position = *us * 10;
    }
    return out;
  }

  // Asked anew at each call. "Paused" and "Stopped" both give false, while nullopt means the
  // player could not be read.
  std::optional<bool> playing() override {
    auto status = property("PlaybackStatus");
    if (!status || !status->containsValueOfType<std::string>()) return std::nullopt;
    return status->get<std::string>() == "Playing";
  }

  std::optional<std::vector<std::uint8_t>> thumbnail(std::uint64_t max_bytes) override {
    const auto metadata = read_metadata();
    if (!metadata) return std::nullopt;
    const auto url = text_of(*metadata, "mpris:artUrl");
    if (!url) return std::nullopt;
    // The bus mutex is free again by now, so a slow fetch does not hold up calls to players.
    return fetch_cover(*url, max_bytes);
  }

  std::expected<void, std::string> play() override { return request("Play"); }
  std::expected<void, std::string> pause() override { return request("Pause"); }
  std::expected<void, std::string> next() override { return request("Next"); }
  std::expected<void, std::string> previous() override { return request("Previous"); }

 private:
  std::optional<sdbus::Variant> property(const std::string& name) {
    try {
      return bus_->with([&](sdbus::IConnection& connection) {
        auto proxy = sdbus::createProxy(connection, name_, kObjectPath);
        sdbus::Variant value;
        proxy->callMethod("Get")
            .onInterface("org.freedesktop.DBus.Properties")
            .withTimeout(kCallTimeout)
            .withArguments(std::string(kPlayerInterface), name)
            .storeResultsTo(value);
        return value;
      });
    } catch (const sdbus::Error&) {
      return std::nullopt;
    }
  }

  // Read once per session object: one command sees one track.
  const std::optional<Metadata>& read_metadata() {
    if (!metadata_read_) {
      // Set before the call so that a failure is remembered too: a hung player costs properties(),
      // timeline() and thumbnail() one timeout between them, not one each.
      metadata_read_ = true;
      auto value = property("Metadata");
      if (value && value->containsValueOfType<Metadata>()) metadata_ = value->get<Metadata>();
    }
    return metadata_;
  }

  std::expected<void, std::string> request(const char* method) {
    try {
      bus_->with([&](sdbus::IConnection& connection) {
        auto proxy = sdbus::createProxy(connection, name_, kObjectPath);
        // With no results to store, sdbus-c++ sends the call when the temporary is destroyed at
        // the end of this statement, and a failure is thrown from there.
        proxy->callMethod(method).onInterface(kPlayerInterface).withTimeout(kCallTimeout);
      });
      return {};
    } catch (const sdbus::Error& error) {
      return std::unexpected(error.getMessage().empty() ? error.getName() : error.getMessage());
    }
  }

  std::shared_ptr<Bus> bus_;
  std::string name_;
  bool metadata_read_ = false;
  std::optional<Metadata> metadata_;
};

class MprisManager final : public MediaSessionManager {
 public:
  MprisManager(std::shared_ptr<Bus> bus, std::vector<std::string> names)
      : bus_(std::move(bus)), names_(std::move(names)) {}

  std::shared_ptr<MediaSession> current() override {
    if (names_.empty()) return nullptr;
    // A new object per call, so metadata read through one session is not shared with another for
    // the same player.
    return std::make_shared<MprisSession>(bus_, names_.front());
  }
  std::optional<std::vector<std::shared_ptr<MediaSession>>> sessions() override {
    std::vector<std::shared_ptr<MediaSession>> out;
    for (const auto& name : names_) out.push_back(std::make_shared<MprisSession>(bus_, name));
    return out;
  }

 private:
  std::shared_ptr<Bus> bus_;
  std::vector<std::string> names_;
};

class MprisMedia final : public MediaFacility {
 public:
  std::unique_ptr<MediaSessionManager> request_manager() override {
    auto bus = connect();
    if (!bus) return nullptr;
    try {
      auto names = bus->with([](sdbus::IConnection& connection) {
        auto proxy = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        std::vector<std::string> all;
        proxy->callMethod("ListNames")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(kCallTimeout)
            .storeResultsTo(all);
        return all;
      });
      // Drops unique names such as ":1.42" and other services. The bare prefix goes as well, since
      // it would leave an empty app id.
      std::erase_if(names, [](const std::string& name) { return !name.starts_with(kPrefix) || name == kPrefix; });
      std::ranges::sort(names);  // by bytes
      return std::make_unique<MprisManager>(bus, std::move(names));
    } catch (const sdbus::Error&) {
      // The connection itself may be broken, so the next request opens a new one. Sessions already
      // handed out keep the old one alive through their own pointer.
      forget();
      return nullptr;
    }
  }

  // Reverses app_id(): puts the prefix back, asks the bus for the owner's process id and reads
  // that process's executable link. "/usr/bin/Player" gives "player".
  std::optional<std::string> owner_program(std::string_view app_id) override {
    auto bus = connect();
    if (!bus) return std::nullopt;
    std::uint32_t pid = 0;
    try {
      bus->with([&](sdbus::IConnection& connection) {
        auto proxy = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        proxy->callMethod("GetConnectionUnixProcessID")
            .onInterface("org.freedesktop.DBus")
            .withTimeout(kCallTimeout)
            .withArguments(std::string(kPrefix) + std::string(app_id))
            .storeResultsTo(pid);
      });
    } catch (const sdbus::Error&) {
      // A player that has left the bus also ends up here, so the connection is kept, unlike after
      // a failed listing.
      return std::nullopt;
    }
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    std::string name = exe.filename().string();
    // A binary replaced while it runs reads "name (deleted)".
    if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
    return ascii_lower(name);
  }

 private:
  // The lock is held while connecting, so two threads cannot open a connection each. The caller
  // gets its own shared pointer, which stays valid if forget() runs meanwhile.
  std::shared_ptr<Bus> connect() {
    std::lock_guard lock(mutex_);
    if (bus_) return bus_;
    try {
      bus_ = std::make_shared<Bus>(sdbus::createSessionBusConnection());
    } catch (const sdbus::Error&) {
      return nullptr;  // tried again at the next call
    }
    return bus_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    bus_.reset();
  }

  std::mutex mutex_;
  std::shared_ptr<Bus> bus_;
};

}  // namespace

std::shared_ptr<MediaFacility> make_mpris_media() { return std::make_shared<MprisMedia>(); }

std::expected<std::shared_ptr<MediaBackend>, std::string> make_linux_media_backend() {
  return system_media_backend(make_mpris_media(), make_pulse_audio_sessions());
}

}  // namespace velko
