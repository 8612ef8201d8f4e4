// Saving, listing, opening and deleting stored items on a temporary data
// folder, showing the folder and the gallery window on the memory layer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "files/temp_home.hpp"
#include "gallery/gallery_commands.hpp"
#include "gallery/saved_items.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One instant seen at two precisions below: ids use its milliseconds, 1700000000123, and creation
// times its seconds, 1700000000.
constexpr std::chrono::nanoseconds kNow = 1'700'000'000'123'456'789ns;

// Gives each test a fresh temporary home and a clock it sets by hand. Tests act through the
// gallery functions, or plant files with store, then compare the folder's contents and the events
// the app recorded.
class Gallery : public ::testing::Test {
 protected:
  // Dereferences data_dir, so it must not be called once a test has reset that path.
  fs::path folder() const { return *home_.app().paths().data_dir / "guardados"; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!fs::exists(folder())) return names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Flattens each event to "target name payload", with "*" for an empty target and no third part
  // when there is no payload.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : home_.app().events())
      out.push_back((e.target.empty() ? "*" : e.target) + " " + e.name + (e.payload ? " " + *e.payload : ""));
    return out;
  }
  std::expected<SavedSummary, std::string> save(const std::string& item, const std::string& thumbnail = "") {
    // The parse result is dereferenced unchecked, so the item must be valid JSON even in tests
    // that expect a refusal.
    return save_visual(home_.app(), clock_, *parse_json(item), thumbnail);
  }
  // A stored file written directly, bypassing save_visual.
  void store(const std::string& name, const std::string& id, const std::string& item = R"({"kind":"draw"})") {
    // The item is spliced in as raw text, so a test can pass a broken one. Name and id are
    // independent, which lets a file's name disagree with the id inside it, and createdAt is the
    // same in each file.
    home_.file(fs::relative(folder(), home_.root()) / name,
               R"({"id":")" + id + R"(","title":"t","kind":"draw","createdAt":1,"thumbnail":"","item":)" + item + "}");
  }
  // Keeps the order the listing returned, since one test checks it. A failed listing is reported
  // as a test failure and gives an empty list.
  std::vector<std::string> listed_ids() {
    auto listed = list_saved(home_.app());
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    if (listed)
      for (const auto& s : *listed) ids.push_back(s.id);
    return ids;
  }

  mutable testing::TempHome home_;
  // The lambda reads now_ at the time of the call, so assigning now_ moves the clock for the next
  // save.
  WallClock clock_{[this] { return now_; }};
  std::chrono::nanoseconds now_ = kNow;
};

TEST_F(Gallery, SaveWritesOneCompactLine) {
  auto saved = save(R"({"kind":"draw","b":1,"a":2})", "data:image/png;base64,AA==");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (SavedSummary{"1700000000123", "sin título", "draw", 1700000000, "data:image/png;base64,AA=="}));
  EXPECT_EQ(to_compact(write_saved_summary(*saved)),
            R"({"id":"1700000000123","title":"sin título","kind":"draw","createdAt":1700000000,)"
            R"("thumbnail":"data:image/png;base64,AA=="})");
  // The wrapper's fields keep a fixed order with the item last, while the item's own keys come out
  // sorted: kind, b, a went in and a, b, kind are stored.
  EXPECT_EQ(testing::read_all(folder() / "1700000000123.json"),
            R"({"id":"1700000000123","title":"sin título","kind":"draw","createdAt":1700000000,)"
            R"("thumbnail":"data:image/png;base64,AA==","item":{"a":2,"b":1,"kind":"draw"}})");
  EXPECT_EQ(events(), (std::vector<std::string>{"* gallery-changed"}));
}

TEST_F(Gallery, Titles) {
  const std::string letters(100, 'a');
  std::string emoji;
  // Each of these takes four bytes in UTF-8, so the 80 characters kept are 320 of the 360 bytes. A
  // limit counted in bytes would keep only 20 of them.
  for (int i = 0; i < 90; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600
  struct Case {
    std::string item;
    std::string title;
  };
  // A title that is not a string gets the placeholder, but an empty or padded one is a valid
  // choice and stays as it is.
  const std::vector<Case> cases{
      {R"({"kind":"scene","title":42})", "sin título"},
      {R"({"kind":"scene","title":null})", "sin título"},
      {R"({"kind":"scene","title":""})", ""},
      {R"({"kind":"render","title":"  Gato  "})", "  Gato  "},
      {R"({"kind":"render","title":")" + letters + R"("})", std::string(80, 'a')},
      {R"({"kind":"render","title":")" + emoji + R"("})", emoji.substr(0, 80 * 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.substr(0, 40));
    // A new second for each case gives each save its own id without relying on how clashes are
    // resolved.
    now_ += 1s;
    auto saved = save(c.item);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->title, c.title);
  }
}

TEST_F(Gallery, RefusedItemsTouchNoFile) {
  // The item's object and 127 arrays make 128 levels, and the stored file wraps them in one more,
  // 129. The accepted item further down has 126 arrays, so its file reaches 128.
  std::string deep = R"({"kind":"draw","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // All of these parse, so the refusal comes from save_visual: wrong case, unknown kinds, a kind
  // that is not a string, no kind, and roots that are not objects.
  for (const char* item : {R"({"kind":"Draw"})", R"({"kind":"note"})", R"({"kind":"image"})", R"({"kind":1})",
                           R"({"title":"x"})", R"([{"kind":"draw"}])", R"("draw")", "null"}) {
    auto saved = save(item);
    ASSERT_FALSE(saved) << item;
    EXPECT_EQ(saved.error(), "No sé guardar esto");
  }
  // Deeper than the reader goes: it would be stored and never listed.
  auto too_deep = save(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "No sé guardar esto");
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(events().empty());

  // One level less reads back.
  deep = R"({"kind":"draw","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  ASSERT_TRUE(save(deep));
  // Listing the item, rather than just saving it, shows that the stored file can be read again.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"1700000000123"}));
}

TEST_F(Gallery, SavesInOneMillisecondKeepBoth) {
  // Both saves see this same instant, whose id ends in 999. The second finds that id taken and
  // moves on to the next millisecond, which falls in the following second; its creation time
  // follows the id, 1700000001, and not the clock.
  now_ = 1'700'000'000'999'100'000ns;  // the last millisecond of a second
  auto first = save(R"({"kind":"draw","n":1})");
  auto second = save(R"({"kind":"draw","n":2})");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, "1700000000999");
  EXPECT_EQ(second->id, "1700000001000");
  EXPECT_EQ(first->created_at, 1700000000u);
  EXPECT_EQ(second->created_at, 1700000001u);
  EXPECT_EQ(files(), (std::vector<std::string>{"1700000000999.json", "1700000001000.json"}));
  EXPECT_NE(testing::read_all(folder() / "1700000001000.json").find(R"("item":{"kind":"draw","n":2})"),
            std::string::npos);
}

TEST_F(Gallery, ClockAndFolderFailures) {
  // One nanosecond before the Unix epoch, so no id can be made from it.
  now_ = -1ns;
  auto early = save(R"({"kind":"draw"})");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "second time provided was later than self");

  now_ = kNow;
  fs::create_directories(folder().parent_path());
  home_.file(fs::relative(folder(), home_.root()));  // a file where the folder goes
  auto blocked = save(R"({"kind":"draw"})");
  ASSERT_FALSE(blocked);
  // On Linux 17 is EEXIST and 20 is ENOTDIR; which one appears depends on the call that meets the
  // file first, so both are accepted.
  EXPECT_TRUE(blocked.error().ends_with("(os error 17)") || blocked.error().ends_with("(os error 20)"))
      << blocked.error();
  EXPECT_FALSE(list_saved(home_.app()));
  EXPECT_TRUE(events().empty());

  // From here on folder() cannot be used. The id passed to delete_saved is valid, so the missing
  // data folder is what each call reports.
  home_.app().mutable_paths().data_dir.reset();
  for (auto answer : {save(R"({"kind":"draw"})").error(), list_saved(home_.app()).error(),
                      delete_saved(home_.app(), "1").error(), reveal_gallery_folder(home_.app()).error()}) {
    EXPECT_EQ(answer, "unknown path");
  }
}

TEST_F(Gallery, ItemPaths) {
  // The longest id accepted. Its 24 digits do not fit in a 64-bit integer, so ids cannot be
  // handled as such numbers.
  const std::string max(24, '9');
  for (const std::string& id : {std::string("0"), max}) {
    auto path = saved_item_path(home_.app(), id);
    ASSERT_TRUE(path) << id;
    EXPECT_EQ(*path, folder() / (id + ".json"));
  }
  // One digit too many, then empty, letters, a sign, a point, a slash and a space. The last is two
  // Arabic-Indic digits, which shows that only ASCII digits count.
  for (const std::string& id : {max + "9", std::string(), std::string("12a"), std::string("-5"), std::string("1.5"),
                                std::string("1/2"), std::string(" 1"), std::string("\xD9\xA1\xD9\xA2")}) {
    auto path = saved_item_path(home_.app(), id);
    ASSERT_FALSE(path) << id;
    EXPECT_EQ(path.error(), "Id inválido");
  }
}

// What an earlier version left: the folder and the files open to everyone.
TEST_F(Gallery, SavedItemsAreTheUsersAlone) {
  // Under this mask ordinary creation would leave 0755 folders and 0644 files, so the strict modes
  // checked next must come from the save itself.
  const mode_t old_mask = ::umask(022);
  const auto mode_of = [](const fs::path& path) {
    struct stat info {};
    // lstat reports on a link itself and not on its target; the mask below drops the file type
    // bits.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  auto saved = save(R"({"kind":"draw"})");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / (saved->id + ".json")), 0600u);

  ::chmod(folder().c_str(), 0755);
  store("1.json", "1");
  ::chmod((folder() / "1.json").c_str(), 0644);
  const fs::path elsewhere = home_.file("fuera.json", "{}");
  ::chmod(elsewhere.c_str(), 0644);
  fs::create_symlink(elsewhere, folder() / "2.json");
  // This listing is what tightens the folder and 1.json, whose modes were loosened above; the
  // checks after it depend on it.
  std::vector<std::string> ids = listed_ids();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", saved->id}));
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / "1.json"), 0600u);
  EXPECT_EQ(mode_of(elsewhere), 0644u) << "a link is not followed";
  ::umask(old_mask);
}

TEST_F(Gallery, ListingOrderAndWhatIsLeftOut) {
  // Listing before anything was saved succeeds and creates the folder, empty.
  EXPECT_EQ(listed_ids(), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(files().empty());

  store("999.json", "999");
  store("1000.json", "1000");
  store("1001.json", "1001");
  store("5.json", "7");
  store("nota.txt", "2000");
  store("broken.json", "3000", "{");
  fs::create_directories(folder() / "4000.json");
  ASSERT_EQ(::mkfifo((folder() / "5000.json").c_str(), 0600), 0);  // would block a plain open
  // Ids are compared as text, highest first, so "999" precedes "7" and "2000" precedes "1001".
  // They come from inside the file: 5.json is listed as 7, and nota.txt counts despite its
  // extension. Broken JSON, the folder and the pipe are skipped without failing the listing.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"999", "7", "2000", "1001", "1000"}));
}

TEST_F(Gallery, OpenSendsTheStoredItemToTheOverlay) {
  home_.app().memory_windows().add_window("overlay");
  store("12.json", "12", R"({"z":1,"kind":"scene","a":{"c":2,"b":1}})");
  ASSERT_TRUE(open_saved(home_.app(), "12"));
  auto overlay = home_.app().memory_windows().state("overlay");
  EXPECT_TRUE(overlay->visible);
  // The overlay is shown without taking the focus.
  EXPECT_FALSE(overlay->focused);
  // Only the item is sent, not its wrapper, with keys sorted at every level.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(overlay open-saved {"a":{"b":1,"c":2},"kind":"scene","z":1})"}));

  // The file is found by its name, not by the id inside it.
  store("5.json", "7");
  auto by_inner_id = open_saved(home_.app(), "7");
  ASSERT_FALSE(by_inner_id);
  EXPECT_EQ(by_inner_id.error(), "No existe el archivo o la carpeta (os error 2)");
}

TEST_F(Gallery, FailedOpensShowAndSendNothing) {
  home_.app().memory_windows().add_window("overlay");
  store("20.json", "20", "");  // no item value: broken JSON
  // The item's extra brace closes the wrapper early, so a complete document is followed by " )}".
  store("21.json", "21", R"({"kind":"draw"}} )");
  // A pipe with no writer would block a plain open for reading, so this case also shows that
  // opening does not hang.
  ASSERT_EQ(::mkfifo((folder() / "22.json").c_str(), 0600), 0);
  fs::create_directories(folder() / "23.json");
  struct Case {
    std::string id;
    std::string error;  // the start of it
  };
  for (const Case& c : std::vector<Case>{{"abc", "Id inválido"},
                                         {"19", "No existe el archivo o la carpeta (os error 2)"},
                                         {"20", "[json.exception.parse_error.101]"},
                                         {"21", "trailing characters at line 1"},
                                         {"22", "Argumento inválido (os error 22)"},
                                         {"23", "Es una carpeta (os error 21)"}}) {
    auto opened = open_saved(home_.app(), c.id);
    ASSERT_FALSE(opened) << c.id;
    EXPECT_TRUE(opened.error().starts_with(c.error)) << opened.error();
  }
  // The item has to be read and parsed before the window is touched; otherwise a failed open would
  // leave an empty overlay on screen.
  EXPECT_FALSE(home_.app().memory_windows().state("overlay")->visible);
  EXPECT_TRUE(events().empty());
}

TEST_F(Gallery, DeleteTwice) {
  store("30.json", "30");
  ASSERT_TRUE(delete_saved(home_.app(), "30"));
  EXPECT_EQ(events(), (std::vector<std::string>{"* gallery-changed"}));
  auto again = delete_saved(home_.app(), "30");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No existe el archivo o la carpeta (os error 2)");
  // Still the one event of the first delete: a delete that removes nothing does not announce a
  // change.
  EXPECT_EQ(events().size(), 1u);

  // A folder under an item's name is never removed.
  fs::create_directories(folder() / "31.json" / "dentro");
  EXPECT_FALSE(delete_saved(home_.app(), "31"));
  EXPECT_TRUE(fs::exists(folder() / "31.json" / "dentro"));
  EXPECT_EQ(delete_saved(home_.app(), "../x").error(), "Id inválido");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(Gallery, RevealOpensTheCanonicalFolder) {
  // The data folder reached through a link: the canonical folder is opened.
  fs::create_directories(home_.root() / "real");
  fs::create_symlink(home_.root() / "real", home_.root() / "enlace");
  home_.app().mutable_paths().data_dir = home_.root() / "enlace";
  ASSERT_TRUE(reveal_gallery_folder(home_.app()));
  // The expected path is built on the home's root, so the comparison holds only while that root is
  // not itself reached through a link.
  EXPECT_EQ(home_.launcher().requests(),
            (std::vector<RecordingLauncher::Request>{{"open", (home_.root() / "real" / "guardados").string(), {}}}));
  home_.launcher().fail_with("No existe el archivo o la carpeta (os error 2)");
  // The launcher's error reaches the caller unchanged.
  EXPECT_EQ(reveal_gallery_folder(home_.app()).error(), "No existe el archivo o la carpeta (os error 2)");
}

TEST(GalleryWindow, BuiltOnceThenBroughtToFront) {
  // Empty paths are enough here, as opening the window needs no data folder.
  HeadlessApp app(AppPaths{});
  open_gallery_window(app);
  ASSERT_EQ(app.memory_windows().created().size(), 1u);
  const WindowConfig built = app.memory_windows().created()[0];
  EXPECT_EQ(built.label, "gallery");
  EXPECT_EQ(built.url, "gallery.html");
  EXPECT_EQ(built.title, "Guardados · Velko v0.9.32");
  EXPECT_EQ(built.width, 760);
  EXPECT_EQ(built.height, 560);
  EXPECT_EQ(built.min_width, 420);
  EXPECT_EQ(built.min_height, 360);
  EXPECT_TRUE(built.center && built.dark_theme && built.decorations && built.resizable && built.visible &&
              built.focus && built.shadow);
  EXPECT_FALSE(built.transparent || built.always_on_top || built.skip_taskbar);
  // Marks the end of the log so far, so that only what the second call adds is compared: show,
  // then focus, and no new window.
  const auto before = app.memory_windows().log().size();
  open_gallery_window(app);
  EXPECT_EQ(app.memory_windows().created().size(), 1u);
  const auto log = app.memory_windows().log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (std::vector<std::string>{"gallery show", "gallery set_focus"}));
}

}  // namespace
}  // namespace velko
