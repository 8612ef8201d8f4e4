// The framework's services with real processes and a real X server: a second
// launch handing over its arguments and links, global shortcuts against a
// grab another client holds, the updater against a loopback feed, and the
// tray without a tray host.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/file_io.hpp"
#include "fakes/update_feed/update_feed_fake.hpp"
#include "framework/application.hpp"
#include "framework/minisign_writer.hpp"
#include "framework/test_support.hpp"
#include "framework/updater.hpp"

namespace velko {
AssetTable framework_test_pages();
}

namespace velko {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(60);

// Waits for `ready` with a deadline, looking again every few milliseconds.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = kDeadline) {
  // The condition is looked at before the clock, so one that already holds succeeds even with a
  // zero limit. The thread only sleeps between looks and runs no Qt events, which suits waiting
  // for other processes.
  auto end = Clock::now() + limit;
  while (!ready()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the Qt event loop until `ready` holds or the deadline passes.
bool spin_until(const std::function<bool()>& ready, int limit_ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  // Callbacks that come through this thread's event loop can run only while it is being processed,
  // so a plain sleep as in wait_until would not do here.
  while (!ready()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Starts a program by its path, without a PATH search, and returns the child's pid. The caller has
// to pass that pid to wait_exit, or the child stays unreaped. An empty folder keeps the current
// one.
pid_t spawn(const std::vector<std::string>& arguments, const std::filesystem::path& folder = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit, so it neither runs the test program's exit handlers nor
    // flushes its copied output buffers. Code 126 means the folder could not be entered, 127 that
    // the program could not be started.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    // execv wants a null-terminated array of mutable pointers. They borrow from the strings in
    // arguments, which live until the child's image is replaced.
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit code, or -1 when the process did not end in time (it is killed).
int wait_exit(pid_t pid) {
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended. That last
  // call also reaps it, so a pid can be waited for only once.
  bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  // A child ended by a signal has no exit code and gives -1 too, the same answer as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that does not exist yet gives an empty list, and a line that does not parse, such as one
// still being written, is skipped. That lets a test poll the file while the host is appending to
// it.
std::vector<Json> read_records(const std::filesystem::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (auto parsed = parse_json(line)) lines.push_back(*parsed);
  return lines;
}

// ---------------------------------------------------------------------------

TEST(SecondLaunch, ForwardsArgumentsFolderAndLinks) {
  testing_support::prepare_headless_environment();
  testing_support::TemporaryHome home("velko-second");
  // The variable is set in this process and inherited by the spawned copies; the host records
  // nothing without it.
  std::filesystem::path record = home.root / "record.jsonl";
  ::setenv("VELKO_HOST_RECORD", record.c_str(), 1);
  const std::string host = VELKO_SERVICE_HOST;

  pid_t first = spawn({host, "tarvin://inicio/Hola?x=1"});
  // The host writes its first record at the end of its setup, after registering the link scheme.
  // Waiting for it makes sure that later launches find a running copy and that the desktop entry
  // exists.
  ASSERT_TRUE(wait_until([&] { return !read_records(record).empty(); })) << "the first copy never got ready";
  Json ready = read_records(record).at(0);
  EXPECT_EQ(ready["kind"], "ready");
  EXPECT_EQ(ready["links"], Json::array({"tarvin://inicio/Hola?x=1"}));

  // The link scheme is declared for the current user at start.
  std::ifstream entry(home.root / "data/applications/tarvin-handler.desktop");
  std::stringstream entry_text;
  entry_text << entry.rdbuf();
  EXPECT_NE(entry_text.str().find("x-scheme-handler/tarvin"), std::string::npos) << entry_text.str();

  struct Row {
    std::vector<std::string> arguments;
    std::optional<std::string> new_url;  // the link announced, when one is
  };
  const std::vector<Row> rows = {
      {{"tarvin://chat/abrir"}, "tarvin://chat/abrir"},
      {{"tarvin://CHAT/a%7Eb?q=1#f"}, "tarvin://chat/a~b?q=1#f"},  // canonical text form
      {{"--minimizado", "tarvin://chat"}, std::nullopt},           // more than one argument
      {{"https://example.com/"}, std::nullopt},                    // not our scheme
      {{"tarvinx://chat"}, std::nullopt},
      {{}, std::nullopt},
  };
  // The space in the name shows that the folder arrives whole, and it differs from the first
  // copy's folder, so the record must hold the one of the second launch.
  std::filesystem::path folder = home.root / "carpeta con espacio";
  std::filesystem::create_directories(folder);
  for (const Row& row : rows) {
    std::vector<std::string> arguments{host};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    // Each launch must end before the next one starts; this keeps the records in the order of the
    // rows.
    EXPECT_EQ(wait_exit(spawn(arguments, folder)), 0) << arguments.back();
  }
  // The host answers a last argument of "--stop" by leaving its event loop with code 0, so the
  // first copy can be waited for right after this one.
  pid_t stopper = spawn({host, "--stop"}, home.root);
  EXPECT_EQ(wait_exit(stopper), 0);
  EXPECT_EQ(wait_exit(first), 0);

  std::vector<Json> records = read_records(record);
  // Record 0 is the ready line checked above. From there a row takes one record, or two when its
  // link is announced: six rows with two announcements use records 1 to 8, which leaves the stop
  // request at 9.
  std::size_t at = 1;
  for (const Row& row : rows) {
    std::vector<std::string> expected{host};
    expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
    ASSERT_LT(at, records.size());
    const Json& second = records[at++];
    EXPECT_EQ(second["kind"], "second");
    EXPECT_EQ(second["arguments"], Json(expected));
    EXPECT_EQ(second["folder"], folder.string());
    EXPECT_EQ(second["uiThread"], true);
    // The host records the launch before it handles the links, so an announcement belonging to
    // this row can only come right after it.
    bool announced = at < records.size() && records[at]["kind"] == "new-url";
    // This has to stop the test on a mismatch, as the cursor would be out of step for the rows
    // that follow.
    ASSERT_EQ(announced, row.new_url.has_value()) << expected.back();
    if (announced) {
      const Json& notice = records[at++];
      EXPECT_EQ(notice["payload"], Json::array({*row.new_url}));
      EXPECT_EQ(notice["links"], Json::array({*row.new_url}));
      EXPECT_EQ(notice["uiThread"], true);
    }
  }
  ASSERT_LT(at, records.size());
  EXPECT_EQ(records[at]["arguments"], Json::array({host, "--stop"}));
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

struct UpdateRow {
  const char* name;
  int feed_status;
  // Null when the feed has nothing to offer; the body is then left empty.
  const char* offered_version;
  bool flip_byte;  // the package served differs from the one signed by one byte
  // Whether the check must report an update. It can be true while the download fails, because the
  // check goes by the feed's word and the signature is judged with the package.
  bool offered;
  std::optional<std::string> download_error;  // part of the text, when the download must fail
  // The default fits this platform, file and offered version, so only rows about a wrong comment
  // set their own.
  std::string signed_comment = "timestamp:1700000000\ttarget:linux\tarch:x86_64\tfile:tarvin\tversion:1.0.0";
};

TEST(Updater, AgainstLoopbackFeed) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QCoreApplication keeps references to argc and argv, so they must live at least as long as it
  // does.
  static int argc = 1;
  static char name[] = "services_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication qt(argc, argv);
  testing_support::TemporaryHome home("velko-updater");
  testing_support::TestSigner signer;
  const std::string old_program = "#!/bin/sh\necho version vieja\n";
  const std::string new_program = "#!/bin/sh\necho version nueva\n";

  // Only the first row ends in an installed program. The flipped byte breaks the signature itself,
  // while the last three rows are signed correctly over the right bytes and fail on what their
  // comment says.
  const std::vector<UpdateRow> rows = {
      {"good signature", 200, "1.0.0", false, true, std::nullopt},
      {"flipped byte", 200, "1.0.0", true, true, "signature"},
      {"no update", 204, nullptr, false, false, std::nullopt},
      {"older version", 200, "0.9.31", false, false, std::nullopt},
      {"an older package offered as new", 200, "1.0.0", false, true, "another version",
       "timestamp:1600000000\ttarget:linux\tarch:x86_64\tfile:tarvin\tversion:0.9.20"},
      {"a signature that names no version", 200, "1.0.0", false, true, "another version",
       "timestamp:1700000000\ttarget:linux\tarch:x86_64\tfile:tarvin"},
      {"another platform's package", 200, "1.0.0", false, true, "not for target",
       "target:windows\tfile:tarvin.exe\tversion:1.0.0"},
  };
  for (const UpdateRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A folder for each row, so the listing at the end shows only what this row left behind.
    std::filesystem::path folder = home.root / row.name;
    std::filesystem::create_directories(folder);
    std::filesystem::path program = folder / "tarvin";
    ASSERT_TRUE(replace_file_atomically(program, old_program));
    ::chmod(program.c_str(), 0751);

    testing_support::UpdateFeedFake feed;
    std::string served = new_program;
    // Turns the 'n' of "/bin" into an 'o' in the served copy only. The signature is still made
    // over new_program, and the size stays equal, so a length check would not notice.
    if (row.flip_byte) served[5] = static_cast<char>(served[5] ^ 0x01);
    Json offer = Json::object();
    if (row.offered_version != nullptr) {
      offer = {
          {"version", row.offered_version},
          {"url", feed.base() + "/paquete/tarvin"},
          {"signature", testing_support::TestSigner::b64(signer.signature_file(new_program, true, row.signed_comment))},
          {"pub_date", "2025-01-02T03:04:05Z"},
          {"notes", "Arreglos"}};
    }
    // The path is the endpoint template below filled in with linux, x86_64 and the running version
    // 0.9.32. The fake answers there with the row's status.
    feed.routes["/linux/x86_64/0.9.32"] = {row.feed_status, "application/json",
                                           row.feed_status == 204 ? "" : offer.dump()};
    feed.routes["/paquete/tarvin"] = {200, "application/octet-stream", served};

    UpdaterConfig config;
    config.endpoints = {feed.base() + "/{{target}}/{{arch}}/{{current_version}}"};
    config.pubkey = signer.public_key_base64();
    // The program path is given explicitly, so an install replaces the file in this row's folder
    // and not the running test.
    Updater updater(config, *parse_semantic_version("0.9.32"), program);

    // Three layers: the outer optional fills when the callback has run, the expected tells a
    // failed check from a completed one, and the inner optional is empty when there is no update.
    std::optional<std::expected<std::optional<UpdateOffer>, std::string>> checked;
    updater.check([&](auto result) { checked = std::move(result); });
    ASSERT_TRUE(spin_until([&] { return checked.has_value(); }));
    ASSERT_TRUE(*checked) << checked->error();
    // Exactly one request: checking must not fetch the package yet.
    EXPECT_EQ(feed.requests, std::vector<std::string>{"/linux/x86_64/0.9.32"});
    ASSERT_EQ(checked->value().has_value(), row.offered);

    if (row.offered) {
      EXPECT_EQ(checked->value()->version, "1.0.0");
      EXPECT_EQ(checked->value()->current_version, "0.9.32");
      std::uint64_t last_received = 0;
      std::optional<std::expected<void, std::string>> downloaded;
      updater.download([&](std::uint64_t received, std::optional<std::uint64_t>) { last_received = received; },
                       [&](std::expected<void, std::string> done) { downloaded = std::move(done); });
      ASSERT_TRUE(spin_until([&] { return downloaded.has_value(); }));
      // A refused package is reported through the completion callback, and the text must name the
      // reason the row expects, so that a network error cannot pass for a refusal.
      if (row.download_error) {
        ASSERT_FALSE(*downloaded);
        EXPECT_NE(downloaded->error().find(*row.download_error), std::string::npos) << downloaded->error();
      } else {
        ASSERT_TRUE(*downloaded) << downloaded->error();
        // The last progress report must reach the full size of the package.
        EXPECT_EQ(last_received, served.size());
        // Downloading alone replaces nothing.
        EXPECT_EQ(read_file_bytes(program).value(), old_program);
      }
    }

    // Called for every row, also when nothing was offered or the download was refused: it must
    // then fail and leave the old program in place.
    auto installed = updater.install();
    bool should_install = row.offered && !row.download_error;
    ASSERT_EQ(installed.has_value(), should_install) << (installed ? "" : installed.error());
    EXPECT_EQ(read_file_bytes(program).value(), should_install ? new_program : old_program);
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions together with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0751u);  // the program keeps its permissions
    // The replacement went through one rename: nothing is left beside it.
    std::vector<std::string> left;
    for (const auto& item : std::filesystem::directory_iterator(folder)) left.push_back(item.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"tarvin"});
  }
}

// ---------------------------------------------------------------------------

TEST(Tray, WithoutTrayHostAndMenuOnUiThread) {
  testing_support::prepare_headless_environment();
  testing_support::TemporaryHome home("velko-tray");
  auto context = build_app_context(embedded_context_data(), default_build_settings());
  ASSERT_TRUE(context) << context.error();
  // With no windows the application loads no page; only the tray and the event loop are at work.
  context->windows.clear();

  std::vector<std::pair<std::string, bool>> chosen;  // item, on the UI thread
  std::map<std::string, std::string> results;
  // Stores the error text, or "ok", under a name, so that the outcomes can be compared in one go
  // after the run.
  auto note = [&](const std::string& what, const Status& status) { results[what] = status ? "ok" : status.error(); };

  testing_support::Watchdog watchdog(std::chrono::seconds(60));
  ApplicationBuilder builder;
  builder.setup([&](Application& app) -> Status {
    // Armed inside setup because the application does not exist before. If the menu never ends the
    // loop, the exit code becomes 5 and the check for 0 at the end fails.
    watchdog.arm([handle = &app] { handle->exit(5); });
    auto icon = app.default_window_icon();
    if (!icon) return std::unexpected(std::string("no default icon"));
    results["icon"] = std::to_string(icon->width) + "x" + std::to_string(icon->height);
    // The thread that runs setup is taken as the UI thread, and the handler compares its own
    // thread with it.
    auto ui_thread = std::this_thread::get_id();
    TrayOptions options;
    options.id = "principal";
    options.icon = *icon;
    options.tooltip = "Tarvin";
    options.menu = {{"abrir", "Abrir", true}, {"salir", "Salir", true}, {"gris", "Apagado", false}};
    // ui_thread and the application pointer are captured by value, since the handler can run after
    // setup has returned. What it takes by reference, chosen, belongs to the test and outlives the
    // run.
    options.on_menu_event = [&, ui_thread, handle = &app](const std::string& item) {
      chosen.emplace_back(item, std::this_thread::get_id() == ui_thread);
      if (item == "salir") handle->exit(0);
    };
    note("create", app.create_tray(options));
    note("again", app.create_tray(options));
    TrayOptions broken = options;
    broken.id = "roto";
    // One byte short: a 128x128 icon at four bytes a pixel needs 65536 and now has 65535.
    broken.icon.pixels.pop_back();
    note("broken", app.create_tray(broken));
    note("replace", app.set_tray_icon("principal", RgbaImage{1, 1, {255, 0, 0, 255}}));
    note("replace unknown", app.set_tray_icon("nadie", *icon));
    // A refused tray must not leave its id registered.
    results["has"] = app.has_tray("principal") && !app.has_tray("roto") ? "yes" : "no";
    // Tries an unknown item on a real tray and a real item on an unknown tray; neither may be
    // found.
    results["pick unknown"] =
        choose_tray_menu_item(app, "principal", "nada") || choose_tray_menu_item(app, "x", "abrir") ? "found" : "none";
    // The disabled item is not chosen; the rest reach the handler in order.
    for (const char* item : {"abrir", "gris", "salir"}) (void)choose_tray_menu_item(app, "principal", item);
    return {};
  });
  static char name[] = "services_test";
  char* argv[] = {name, nullptr};
  auto code = builder.run(std::move(*context), framework_test_pages(), 1, argv);
  watchdog.finish();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);

  const std::map<std::string, std::string> expected = {
      {"icon", "128x128"},
      {"create", "ok"},
      {"again", "a tray icon `principal` already exists"},
      {"broken", "the icon's pixels do not match its size"},
      {"replace", "ok"},
      {"replace unknown", "no tray icon `nadie`"},
      {"has", "yes"},
      {"pick unknown", "none"},
  };
  // Comparing whole maps also catches an outcome that was never noted.
  EXPECT_EQ(results, expected);
  // "gris" is missing because it is disabled, and true means the handler ran on the UI thread.
  const std::vector<std::pair<std::string, bool>> order = {{"abrir", true}, {"salir", true}};
  EXPECT_EQ(chosen, order);
}

}  // namespace
}  // namespace velko
