// The active-program inspector and the accessibility probes on the
// simulated desktop, read the way the Windows calls read.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/core_states.hpp"
#include "common/text.hpp"
#include "desktop/active_app.hpp"
#include "desktop/automation_probes.hpp"
#include "desktop/command_calls.hpp"
#include "host/headless_app.hpp"
#include "platform/sim/desktop_sim.hpp"

namespace velko {
namespace {

// Tests that put made-up windows, processes and accessibility trees on a simulated desktop, then
// check what the inspection code answers about the program in front, the control under a point and
// the address a browser shows. The fixture keeps lists of windows and processes, and its helpers
// add to them and hand them to the simulation before a test asks. Questions go either straight to
// the backend or by command name through a headless app that shares that backend, so both routes
// see one desktop. Several tests depend on order: a program must have been in front and read
// before this program comes forward, because the earlier one is then the answer.
constexpr std::uint32_t kOwnPid = 4242;
constexpr WindowId kNotepad = 101;
constexpr WindowId kOverlay = 900;
constexpr WindowId kBrowser = 202;

// `times` counts whole pieces, not bytes, so a multi-byte character such as "á" is never cut in
// the middle.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A `rect` of nullopt stands for an element whose rectangle cannot be read, which the tests keep
// apart from a rectangle of zero width.
SimulatedElement node(std::optional<ElementRect> rect, std::vector<SimulatedElement> children = {}) {
  SimulatedElement element;
  element.rect = rect;
  element.children = std::move(children);
  return element;
}

// A `value` of nullopt is an Edit whose value cannot be read, while "" is one that reads as empty;
// the address bar tests use both.
SimulatedElement edit(std::optional<std::string> value, std::optional<ElementRect> rect = ElementRect{0, 0, 10, 10}) {
  SimulatedElement element = node(rect);
  element.type = ControlType::edit;
  element.value = std::move(value);
  return element;
}

// Holds one simulated desktop per test. GoogleTest builds a new fixture for each test, and the
// expectations of null before anything was seen rely on no program being remembered from an
// earlier one.
class Inspection : public ::testing::Test {
 public:  // the rows of a table arrange the fixture through a reference
  Inspection() {
    // The simulation is told which process is this program; windows owned by kOwnPid are the ones
    // the inspector must look past.
    sim().set_own_pid(kOwnPid);
    register_core_states(app_.states());
    // The app gets the same backend the tests call directly, so a command and a direct call can be
    // compared within one test.
    app_.platform().desktop = std::make_shared<DesktopConnection>(backend_);
  }

  SimulatedInspection& sim() { return desktop_->inspection(); }

  // One program in front: its window, its process and, given one, its tree.
  void in_front(WindowId window, std::uint32_t pid, std::string title, std::optional<std::string> path,
                std::optional<ProductVersion> version = std::nullopt) {
    // Entries are added, not replaced, so programs that were in front earlier are still there
    // behind the new one. A test that reuses a window id with other data clears both lists first.
    windows_.push_back({window, pid, std::move(title)});
    processes_.push_back({pid, std::move(path), version});
    sim().set_windows(windows_);
    sim().set_processes(processes_);
    sim().set_foreground(window);
  }
  // Owned by kOwnPid, so to the inspector this is the program itself coming to the front.
  void overlay_in_front() { in_front(kOverlay, kOwnPid, "Velko", "/opt/velko/tarvin"); }

  // A browser in front whose window's element holds `children`.
  void browser(std::string path, std::vector<SimulatedElement> children) {
    in_front(kBrowser, 600, "Planilla - Google Chrome", std::move(path));
    // The window is itself an element of the tree, with `children` one level below it. Its window
    // id ties it to the window in front, so a search that starts from kBrowser can find it.
    SimulatedElement window = node(ElementRect{0, 0, 1280, 800}, std::move(children));
    window.window = kBrowser;
    window.pid = 600;
    sim().set_elements({window});
  }

  // The tree at a point: one top-level element of another program.
  void tree(SimulatedElement root, std::uint32_t pid = 700) {
    // Only the root gets the pid, and it overwrites one already set there; a test that needs a
    // root without a pid has to call set_elements itself.
    root.pid = pid;
    sim().set_elements({root});
  }

  // Gives back whether the command succeeded and its answer as JSON text, so a missing answer is
  // the string "null" with true, not a failure.
  std::pair<bool, std::string> call(const std::string& name, const std::string& arguments) {
    return testing::call_command(app_, name, arguments);
  }

  // Order matters here: members are initialised in the order of declaration, and backend_ is taken
  // from desktop_.
  std::shared_ptr<SimulatedDesktop> desktop_ = make_simulated_desktop();
  std::shared_ptr<DesktopBackend> backend_ = desktop_->backend();
  HeadlessApp app_;
  std::vector<SimulatedWindow> windows_;
  std::vector<SimulatedProcess> processes_;
};

// The expected record has the file name after the last separator in lower case, the first three of
// the four version numbers, and at most 200 characters of title.
TEST_F(Inspection, ActiveAppReadsTheProgramInFront) {
  // 300 characters but 600 bytes in UTF-8; the expected 200 "á" show that the cut counts
  // characters, not bytes.
  const std::string long_title = repeated("á", 300);
  const std::string exact_title = repeated("x", 200);
  // 600 units overflow the 256-unit buffer before the 200-character limit matters: 255 units are
  // left beside the terminator, 127 pairs take 254 of them, and the last unit is half a pair.
  const std::string astral = repeated("😀", 300);  // two UTF-16 units each
  struct Row {
    std::string name;
    std::string path;
    std::optional<ProductVersion> version;
    std::string title;
    ActiveApp expected;
  };
  // In the NUL row the length 14 is given by hand, because a plain literal would stop at the NUL:
  // 5 bytes of "antes", the NUL, and 8 of "después", whose "é" takes two.
  const std::vector<Row> rows{
      {"capital file name, product version, 300-character title",
       "C:\\Apps\\NOTEPAD.EXE",
       ProductVersion{10, 0, 19041, 1},
       long_title,
       {"notepad.exe", "10.0.19041", repeated("á", 200)}},
      {"a title of exactly 200 is kept whole",
       "C:\\Apps\\notepad.exe",
       ProductVersion{1, 2, 3, 4},
       exact_title,
       {"notepad.exe", "1.2.3", exact_title}},
      {"no version resource",
       "C:\\Juegos\\Buscaminas.exe",
       std::nullopt,
       "Buscaminas",
       {"buscaminas.exe", "", "Buscaminas"}},
      {"a path with slashes", "D:/Herramientas/Editor/CODE.EXE", std::nullopt, "", {"code.exe", "", ""}},
      {"no separator at all", "PROGRAMA.EXE", std::nullopt, "t", {"programa.exe", "", "t"}},
      {"Unicode lower-casing", "C:\\Programas\\ÉDITOR ÑANDÚ.EXE", std::nullopt, "", {"éditor ñandú.exe", "", ""}},
      // 255 units hold 127 pairs and half of the next: it reads as U+FFFD.
      {"the 256-unit title buffer", "C:\\a.exe", std::nullopt, astral, {"a.exe", "", repeated("😀", 127) + "\uFFFD"}},
      {"a title ends at its first NUL",
       "C:\\a.exe",
       std::nullopt,
       std::string("antes\0después", 14),
       {"a.exe", "", "antes"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one window id and one pid, so the previous row's entries have to go before
    // the new ones are added.
    windows_.clear();
    processes_.clear();
    in_front(kNotepad, 500, row.title, row.path, row.version);
    EXPECT_EQ(active_app(*backend_), row.expected);
  }
}

// Goes from nothing seen, to a program seen, to this program or nothing in front; the last two
// must repeat the record taken when the notepad was read, not read it again.
TEST_F(Inspection, ThisProgramInFrontAnswersTheLastOtherOne) {
  // Nothing else seen yet: this program or nothing in front answers null.
  overlay_in_front();
  EXPECT_EQ(active_app(*backend_), std::nullopt);
  sim().set_foreground(std::nullopt);
  EXPECT_EQ(active_app(*backend_), std::nullopt);

  // Added after the overlay, so this is entry 1 of windows_, the one whose title is changed below.
  in_front(kNotepad, 500, "Carta.txt - Bloc de notas", "C:\\Windows\\notepad.exe", ProductVersion{10, 0, 1, 0});
  const ActiveApp notepad{"notepad.exe", "10.0.1", "Carta.txt - Bloc de notas"};
  EXPECT_EQ(active_app(*backend_), notepad);
  // The notepad's title changes while the overlay is in front: the answer keeps the old one.
  windows_[1].title = "Otra.txt - Bloc de notas";
  sim().set_windows(windows_);
  sim().set_foreground(kOverlay);
  EXPECT_EQ(active_app(*backend_), notepad);
  sim().set_foreground(std::nullopt);
  EXPECT_EQ(active_app(*backend_), notepad);
  EXPECT_EQ(last_foreground_window(*backend_), kNotepad);
}

// A foreign program that cannot be read answers null instead of the remembered one, yet it must
// not replace or clear what is remembered.
TEST_F(Inspection, AnUnreadableProgramAnswersNullAndLeavesTheMemory) {
  in_front(kNotepad, 500, "Carta.txt", "C:\\Windows\\notepad.exe");
  const auto seen = active_app(*backend_);
  // Without a real record here, the later comparisons with `seen` would hold for null against null
  // and prove nothing.
  ASSERT_TRUE(seen);
  struct Row {
    std::string name;
    std::function<void(Inspection&)> arrange;
  };
  // The path in the second row is 3 + 2 * 260 + 5 = 528 units long, just past the 520 that fit.
  const std::vector<Row> rows{
      {"its image path cannot be read", [](Inspection& t) { t.in_front(301, 800, "Servicio", std::nullopt); }},
      {"its path does not fit 520 units",
       [](Inspection& t) { t.in_front(302, 801, "Hondo", "C:\\" + repeated("d\\", 260) + "x.exe"); }},
      {"the process cannot be opened",
       [](Inspection& t) {
         // The window is added without a process entry, so pid 802 has an owner number but nothing
         // to open; in_front would have added both.
         t.windows_.push_back({303, 802, "Ajeno"});
         t.sim().set_windows(t.windows_);
         t.sim().set_foreground(303);
       }},
      {"the window's owner cannot be told",
       [](Inspection& t) {
         // The owner's pid is nullopt, so the lookup already stops at the window.
         t.windows_.push_back({304, std::nullopt, "Huérfana"});
         t.sim().set_windows(t.windows_);
         t.sim().set_foreground(304);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange(*this);
    EXPECT_EQ(active_app(*backend_), std::nullopt);
    // Bringing this program forward makes the inspector fall back on its memory, which is how the
    // test sees that the failed read left it alone.
    overlay_in_front();
    EXPECT_EQ(active_app(*backend_), seen);
    EXPECT_EQ(last_foreground_window(*backend_), kNotepad);
  }
}

TEST_F(Inspection, ActiveAppRowAnswersTheRecordOrNull) {
  // No window has been put in front yet; the command still succeeds, with null as its answer.
  EXPECT_EQ(call("active_app", "{}"), (std::pair<bool, std::string>{true, "null"}));
  in_front(kNotepad, 500, "Carta \"nueva\"", "C:\\Apps\\NOTEPAD.EXE", ProductVersion{10, 0, 19041, 1});
  // Compared as exact text, so the order of the keys and the escaped quotes in the title are part
  // of what is checked.
  EXPECT_EQ(call("active_app", "{}"),
            (std::pair<bool, std::string>{
                true, R"({"exe":"notepad.exe","version":"10.0.19041","title":"Carta \"nueva\""})"}));
  // Without a desktop every probe answers null.
  app_.platform().desktop =
      std::make_shared<DesktopConnection>([] { return DesktopChoice(std::unexpected("sin pantalla")); });
  // The connection now fails to produce a desktop, and that failure must come out as null instead
  // of reaching the caller as an error.
  for (const char* name : {"active_app", "browser_url"}) EXPECT_EQ(call(name, "{}").second, "null") << name;
  EXPECT_EQ(call("control_at", R"({"x":1,"y":1})").second, "null");
}

// The search starts at the element at the point and goes down through the first child that holds
// it, up to ten levels and 400 children in total. When it can go no further, the last element
// reached is the answer, as left, top, width and height.
TEST_F(Inspection, ControlAtFindsTheDeepestControlHoldingThePoint) {
  const ElementRect whole{0, 0, 1000, 1000};
  // Edges go in and sizes come out: 100 to 180 by 100 to 130 is expected as {100, 100, 80, 30}.
  const ElementRect button{100, 100, 180, 130};
  // A chain of `depth` elements under the window, each holding the point.
  const auto chain = [](int depth) {
    // Each level is one pixel larger than the one above it, so the width in the answer tells how
    // deep the walk went: 210 is the tenth level, and an eleventh would show as 211.
    SimulatedElement inner = node(ElementRect{0, 0, 200 + depth, 200 + depth});
    for (int level = depth - 1; level >= 1; --level) inner = node(ElementRect{0, 0, 200 + level, 200 + level}, {inner});
    return node(ElementRect{0, 0, 1000, 1000}, {inner});
  };
  // Found by a point anywhere, whatever its rectangle.
  const auto at_point = [](SimulatedElement element) {
    // Lets the point find an element whose own rectangle is empty or unreadable, so that the row
    // tests the answer and not the search for the element.
    element.hit_area = ElementRect{0, 0, 1000, 1000};
    return element;
  };
  // `misses` children that do not hold the point, then the one that does.
  const auto crowd = [&](int misses) {
    // The misses lie at 900 to 910, away from the tested point (110, 110), so each costs one look
    // and is never entered.
    std::vector<SimulatedElement> children(static_cast<std::size_t>(misses), node(ElementRect{900, 900, 910, 910}));
    children.push_back(node(button));
    return node(whole, children);
  };
  struct Row {
    std::string name;
    SimulatedElement root;
    std::optional<ControlRect> expected;
  };
  // In the unreadable rectangle row the skipped element has a child that does hold the point; the
  // button is expected, so its subtree is skipped too. In the 32-bit row the width would be
  // INT32_MAX - INT32_MIN = 4294967295, which a signed 32-bit number cannot hold.
  const std::vector<Row> rows{
      {"the button inside a panel", node(whole, {node(ElementRect{50, 50, 500, 500}, {node(button)})}),
       ControlRect{100, 100, 80, 30}},
      {"the first sibling that holds the point wins",
       node(whole, {node(ElementRect{900, 0, 950, 50}), node(button), node(ElementRect{0, 0, 500, 500})}),
       ControlRect{100, 100, 80, 30}},
      {"right and bottom edges are outside", node(whole, {node(ElementRect{50, 50, 110, 110})}),
       ControlRect{0, 0, 1000, 1000}},
      {"left and top edges are inside", node(whole, {node(ElementRect{110, 110, 200, 200})}),
       ControlRect{110, 110, 90, 90}},
      {"an unreadable rectangle is passed over",
       node(whole, {node(std::nullopt, {node(ElementRect{105, 105, 120, 120})}), node(button)}),
       ControlRect{100, 100, 80, 30}},
      {"a child without width never holds the point", node(whole, {node(ElementRect{110, 110, 110, 200})}),
       ControlRect{0, 0, 1000, 1000}},
      {"the element at the point has no width", at_point(node(ElementRect{110, 110, 110, 200})), std::nullopt},
      {"the element at the point has no height", at_point(node(ElementRect{100, 110, 200, 110})), std::nullopt},
      {"the element at the point has no readable rectangle", at_point(node(std::nullopt)), std::nullopt},
      {"a width past 32 bits is no answer", at_point(node(ElementRect{INT32_MIN, 0, INT32_MAX, 200})), std::nullopt},
      {"ten levels are walked", chain(10), ControlRect{0, 0, 210, 210}},
      {"not an eleventh", chain(11), ControlRect{0, 0, 210, 210}},
      {"the 400th child is looked at", crowd(399), ControlRect{100, 100, 80, 30}},
      {"the 401st is not", crowd(400), ControlRect{0, 0, 1000, 1000}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tree(row.root);
    EXPECT_EQ(control_at(*backend_, 110, 110), row.expected);
  }

  // The 400 children count across levels.
  SimulatedElement deep = crowd(200);
  // The last of the 201 children becomes a container with 198 misses and the button: 201 + 199 =
  // 400, so the button is exactly the last child looked at.
  deep.children.back() = node(button, crowd(198).children);
  // The container was built with the button's rectangle; a size of its own makes the two answers
  // below distinguishable.
  deep.children.back().rect = ElementRect{0, 0, 900, 900};
  tree(deep);
  EXPECT_EQ(control_at(*backend_, 110, 110), (ControlRect{100, 100, 80, 30}));
  // One more miss ahead of the button makes it child 401, so the walk stops at the container.
  deep.children.back().children.insert(deep.children.back().children.begin(), node(ElementRect{900, 900, 910, 910}));
  tree(deep);
  EXPECT_EQ(control_at(*backend_, 110, 110), (ControlRect{0, 0, 900, 900}));
}

// Here null has several causes: the element belongs to this program, its owner is unknown, nothing
// lies at the point, or accessibility is not available.
TEST_F(Inspection, ControlAtAnswersNullOverThisProgramAndOnFailures) {
  const SimulatedElement panel = node(ElementRect{0, 0, 500, 500}, {node(ElementRect{10, 10, 50, 50})});
  tree(panel, kOwnPid);
  EXPECT_EQ(control_at(*backend_, 20, 20), std::nullopt);
  SimulatedElement unknown = panel;
  unknown.pid.reset();
  // Set directly because tree() would write a pid back into the root.
  sim().set_elements({unknown});
  EXPECT_EQ(control_at(*backend_, 20, 20), std::nullopt);
  tree(panel);
  EXPECT_EQ(control_at(*backend_, 600, 600), std::nullopt);  // nothing there
  // The same panel now belongs to another program, so the earlier nulls came from the owner and
  // not from the shape of the tree.
  EXPECT_EQ(call("control_at", R"({"x":20,"y":20})").second, "[10,10,40,40]");
  sim().set_accessibility_available(false);
  EXPECT_EQ(call("control_at", R"({"x":20,"y":20})").second, "null");
  // Only arguments of the wrong type are an error.
  auto refused = call("control_at", R"({"x":"20","y":20})");
  EXPECT_FALSE(refused.first);
  EXPECT_NE(refused.second.find("invalid args `x` for command `control_at`"), std::string::npos) << refused.second;
}

TEST_F(Inspection, BrowserUrlReadsTheAddressBar) {
  struct Row {
    std::string name;
    std::string path;
    std::vector<SimulatedElement> children;
    std::optional<std::string> expected;
  };
  // This Edit sits two levels below the window. In the row that uses it the toolbar comes first,
  // so a depth-first walk would answer docs.google.com/x; the expected "buscar esto" shows that
  // the shallower Edit is read first.
  SimulatedElement toolbar = node(ElementRect{0, 0, 1280, 40}, {edit(" docs.google.com/x ")});
  const std::vector<Row> rows{
      {"an empty Edit comes first",
       "C:\\Chrome\\chrome.exe",
       {edit(""), edit(" docs.google.com/x ")},
       "https://docs.google.com/x"},
      {"a scheme in capitals is no scheme", "C:\\Chrome\\chrome.exe", {edit("HTTP://a")}, "https://HTTP://a"},
      {"http is kept", "C:\\Chrome\\chrome.exe", {edit("http://a")}, "http://a"},
      {"the file name in capitals counts", "C:\\Chrome\\CHROME.EXE", {edit("https://b/c")}, "https://b/c"},
      {"white space only is blank", "C:\\Edge\\msedge.exe", {edit("\t\u00a0 "), edit("e.com")}, "https://e.com"},
      {"an unreadable value is passed over",
       "C:\\Edge\\msedge.exe",
       {edit(std::nullopt), edit("e.com")},
       "https://e.com"},
      {"a search field nearer the root wins",
       "C:\\Firefox\\firefox.exe",
       {toolbar, edit("buscar esto")},
       "https://buscar esto"},
      {"only Edits are read",
       "C:\\Firefox\\firefox.exe",
       {[] {
         SimulatedElement label = node(ElementRect{0, 0, 5, 5});
         label.type = ControlType::other;
         label.value = "no.es/edit";
         return label;
       }()},
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    browser(row.path, row.children);
    EXPECT_EQ(browser_url(*backend_), row.expected);
  }
  browser("C:\\Chrome\\chrome.exe", {edit(""), edit(" docs.google.com/x ")});
  // The raw value keeps its spaces: trimming and the scheme are added by browser_url, not by the
  // reading of the bar.
  EXPECT_EQ(read_address_bar(*backend_, kBrowser), " docs.google.com/x ");
  EXPECT_EQ(call("browser_url", "{}").second, "\"https://docs.google.com/x\"");

  // While this program is in front, the browser last in front is read.
  overlay_in_front();
  // Nothing about the tree changed; only the window in front did, so the address is read through
  // the remembered browser window.
  EXPECT_EQ(browser_url(*backend_), "https://docs.google.com/x");
}

TEST_F(Inspection, BrowserUrlLooksAt600ElementsAtMost) {
  // Breadth first: the window, then its children; the Edit is element `at`.
  const auto with_edit_at = [](std::size_t at) {
    // The window is element 1 and the Edit is element `at`, which leaves at - 2 fillers: 598 for
    // 600. `at` must be at least 2, because the subtraction is unsigned and would wrap around.
    std::vector<SimulatedElement> children(at - 2, node(ElementRect{0, 0, 1, 1}));
    children.push_back(edit("sheets.example/d"));
    return children;
  };
  browser("C:\\Brave\\brave.exe", with_edit_at(600));
  EXPECT_EQ(browser_url(*backend_), "https://sheets.example/d");
  browser("C:\\Brave\\brave.exe", with_edit_at(602));  // 601 elements that are not an Edit before it
  EXPECT_EQ(browser_url(*backend_), std::nullopt);
}

// The tree holds an Edit with a usable value, so null alone would not show why; the call count of
// zero shows that the program's name was enough to decide.
TEST_F(Inspection, OtherProgramsMakeNoAccessibilityCall) {
  in_front(kNotepad, 500, "Carta.txt", "C:\\Windows\\notepad.exe");
  SimulatedElement window = node(ElementRect{0, 0, 100, 100}, {edit("a.b")});
  window.window = kNotepad;
  sim().set_elements({window});
  EXPECT_EQ(browser_url(*backend_), std::nullopt);
  EXPECT_EQ(call("browser_url", "{}").second, "null");
  EXPECT_EQ(sim().accessibility_calls(), 0u);
  // Nothing in front, or nothing seen: no call either.
  sim().set_foreground(std::nullopt);
  EXPECT_EQ(browser_url(*backend_), std::nullopt);
  EXPECT_EQ(sim().accessibility_calls(), 0u);
}

TEST(EnsureUrlScheme, AddsHttpsUnlessAnHttpSchemeIsThere) {
  const std::vector<std::pair<std::string, std::string>> rows{
      {"", ""},
      {" \t ", ""},
      {" docs.google.com/x ", "https://docs.google.com/x"},
      {"http://a", "http://a"},
      {"https://a/b?c", "https://a/b?c"},
      {"HTTP://a", "https://HTTP://a"},
      {"Https://a", "https://Https://a"},
      {"ftp://a", "https://ftp://a"},
      {"\u00a0a.com\u2003", "https://a.com"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(ensure_url_scheme(text), expected) << text;
}

}  // namespace
}  // namespace velko
