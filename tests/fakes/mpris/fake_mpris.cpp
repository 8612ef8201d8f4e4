// A scripted MPRIS player on the session bus, for the media tests:
//
//   fake-mpris <name> <log file> [key=value]...
//
// owns org.mpris.MediaPlayer2.<name> and answers the player interface from
// its script: title, artist (several, comma separated), album, length (µs),
// art (the mpris:artUrl), status (Playing, Paused, Stopped), position (µs),
// refuse=<Method> (that method answers a D-Bus error). Every method call is
// appended to the log file, one name per line; Play and Pause change the
// status. It runs until killed.

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Turns the command line into a script map and a set of refused methods, then serves both over
// D-Bus. The method handlers log the call and may change the status in the map, which the property
// getters read back, so a Pause is visible in the next PlaybackStatus. Everything is registered
// before "ready" is printed, and calls are answered from the event loop that ends main.
constexpr char kPlayer[] = "org.mpris.MediaPlayer2.Player";
constexpr char kRoot[] = "org.mpris.MediaPlayer2";

// Keeps empty pieces and trims nothing: "A,,B" gives "A", "" and "B", and an empty text gives one
// empty piece. The last piece has no separator after it, so it is added after the loop.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : text) {
    if (c == separator) {
      out.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  out.push_back(piece);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: fake-mpris <name> <log file> [key=value]...\n";
    return 2;
  }
  const std::string name = argv[1];
  const std::string log_path = argv[2];
  std::map<std::string, std::string> script{{"status", "Playing"}, {"position", "0"}};
  std::set<std::string> refused;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    // Arguments without "=" are skipped silently. Only the first "=" splits, so a value may
    // contain more of them.
    if (eq == std::string::npos) continue;
    if (arg.substr(0, eq) == "refuse") {
      // refuse may be given several times and adds up; for other keys the last value wins, also
      // over the defaults.
      refused.insert(arg.substr(eq + 1));
    } else {
      script[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
  }
  // Guards script and the log file. The getters take it too, since operator[] on the map may
  // insert.
  std::mutex mutex;
  const auto log = [&](const std::string& line) {
    // Opened and closed for each line, so a line is already in the file when the call gets its
    // answer.
    std::ofstream out(log_path, std::ios::app);
    out << line << "\n";
  };

  auto connection = sdbus::createSessionBusConnection("org.mpris.MediaPlayer2." + name);
  auto object = sdbus::createObject(*connection, "/org/mpris/MediaPlayer2");
  const auto method = [&](const std::string& method_name, const char* status) {
    // method_name and status are copied because the handler outlives this helper's parameters;
    // what it takes by reference lives in main, which stays in the event loop.
    object->registerMethod(method_name).onInterface(kPlayer).implementedAs([&, method_name, status] {
      std::lock_guard lock(mutex);
      log(method_name);
      // Checked after logging and before the status change: a refused Pause appears in the log but
      // leaves the status as it was.
      if (refused.contains(method_name)) {
        throw sdbus::Error("org.mpris.MediaPlayer2.Player.Error.Refused", "El reproductor no quiso: " + method_name);
      }
      if (status != nullptr) script["status"] = status;
    });
  };
  method("Play", "Playing");
  method("Pause", "Paused");
  // With nullptr the call is only logged, so PlayPause does not toggle the status.
  method("PlayPause", nullptr);
  method("Next", nullptr);
  method("Previous", nullptr);
  method("Stop", "Stopped");
  object->registerProperty("PlaybackStatus").onInterface(kPlayer).withGetter([&] {
    std::lock_guard lock(mutex);
    return script["status"];
  });
  object->registerProperty("Position").onInterface(kPlayer).withGetter([&] {
    std::lock_guard lock(mutex);
    // The cast fixes the D-Bus type to a 64-bit integer, whatever type stoll returns.
    return static_cast<std::int64_t>(std::stoll(script["position"]));
  });
  object->registerProperty("Metadata").onInterface(kPlayer).withGetter([&] {
    std::lock_guard lock(mutex);
    std::map<std::string, sdbus::Variant> metadata;
    // The track id is constant and always present; the other entries appear only when the script
    // names them.
    metadata["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath("/org/velko/track/1"));
    if (script.contains("title")) metadata["xesam:title"] = sdbus::Variant(script["title"]);
    if (script.contains("artist")) metadata["xesam:artist"] = sdbus::Variant(split(script["artist"], ','));
    if (script.contains("album")) metadata["xesam:album"] = sdbus::Variant(script["album"]);
    if (script.contains("length")) {
      metadata["mpris:length"] = sdbus::Variant(static_cast<std::int64_t>(std::stoll(script["length"])));
    }
    if (script.contains("art")) metadata["mpris:artUrl"] = sdbus::Variant(script["art"]);
    return metadata;
  });
  // These stay true even for a method listed in refuse, so a client still sees it as available and
  // meets the error on calling.
  for (const char* flag : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanControl"}) {
    object->registerProperty(flag).onInterface(kPlayer).withGetter([] { return true; });
  }
  object->registerProperty("Identity").onInterface(kRoot).withGetter([name] { return name; });
  // Raise and Quit succeed without effect: they are not logged, and Quit does not end the process.
  object->registerMethod("Raise").onInterface(kRoot).implementedAs([] {});
  object->registerMethod("Quit").onInterface(kRoot).implementedAs([] {});
  object->finishRegistration();
  // endl flushes, so a process reading this output through a pipe gets the line before the loop
  // blocks.
  std::cout << "ready" << std::endl;
  connection->enterEventLoop();
}
