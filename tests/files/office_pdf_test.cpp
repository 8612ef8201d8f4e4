// Office documents to PDF without an office suite: the pure tables (quoting,
// scripts, extensions, error texts), a stand-in PowerShell that answers as
// its input file says, and a stand-in soffice that never ends.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "files/file_task.hpp"
#include "files/office_fixtures.hpp"
#include "files/office_pdf.hpp"
#include "files/temp_home.hpp"
#include "platform/linux/process_runner_linux.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_all;

TEST(OfficePdfTables, QuotingDoublesEveryQuoteCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"O'Brien.docx", "O''Brien.docx"},
      {"a\u2018b", "a\u2018\u2018b"},
      {"a\u2019b", "a\u2019\u2019b"},
      {"a\u201Ab", "a\u201A\u201Ab"},
      {"a\u201Bb", "a\u201B\u201Bb"},
      {"''", "''''"},
      // Neighbours of the quotes and other letters stay as they are.
      {"\u2017\u201C\u201D ñandú é \"x\"", "\u2017\u201C\u201D ñandú é \"x\""},
      {"", ""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_for_powershell(text), quoted) << text;
}

TEST(OfficePdfTables, TheThreeScriptsTurnMacrosOffBeforeOpening) {
  EXPECT_EQ(office_script(OfficeApplication::word, "C:\\in.docx", "C:\\out.pdf"),
            "$w = New-Object -ComObject Word.Application; $w.AutomationSecurity = 3; $w.Visible = $false; try { $d = "
            "$w.Documents.Open('C:\\in.docx', $false, $true); $d.ExportAsFixedFormat('C:\\out.pdf', 17); $d.Close(0) "
            "} finally { $w.Quit() }");
  EXPECT_EQ(office_script(OfficeApplication::excel, "C:\\in.xlsx", "C:\\out.pdf"),
            "$x = New-Object -ComObject Excel.Application; $x.AutomationSecurity = 3; $x.Visible = $false; "
            "$x.DisplayAlerts = $false; try { $b = $x.Workbooks.Open('C:\\in.xlsx', 0, $true); "
            "$b.ExportAsFixedFormat(0, 'C:\\out.pdf'); $b.Close($false) } finally { $x.Quit() }");
  EXPECT_EQ(office_script(OfficeApplication::powerpoint, "C:\\in.pptx", "C:\\out.pdf"),
            "$p = New-Object -ComObject PowerPoint.Application; $p.AutomationSecurity = 3; try { $s = "
            "$p.Presentations.Open('C:\\in.pptx', $true, $false, $false); $s.SaveAs('C:\\out.pdf', 32); $s.Close() } "
            "finally { $p.Quit() }");
}

// Records which application a supported input reached.
class RecordingConverter final : public OfficeConverter {
 public:
  std::expected<fs::path, std::string> convert(const TaskInput& input, OfficeApplication application) override {
    reached = application;
    return input.path;
  }
  std::optional<OfficeApplication> reached;
};

TEST(OfficePdfTables, TheExtensionPicksTheApplication) {
  testing::TempHome home;
  const std::vector<std::pair<fs::path, std::optional<OfficeApplication>>> accepted{
      {"/x/Informe.DOCX", OfficeApplication::word},     {"/x/notas.txt", OfficeApplication::word},
      {"/x/datos.csv", OfficeApplication::excel},       {"/x/datos.ods", OfficeApplication::excel},
      {"/x/charla.odp", OfficeApplication::powerpoint}, {"/x/viejo.doc", OfficeApplication::word},
      {"/x/macros.xlsm", OfficeApplication::excel},     {"/x/charla.ppt", OfficeApplication::powerpoint},
  };
  for (const auto& [path, application] : accepted) {
    RecordingConverter converter;
    EXPECT_TRUE(task_office_pdf(converter, path)) << path;
    EXPECT_EQ(converter.reached, application) << path;
  }
  // A folder is judged by its name like a file; one without a dot has none.
  const std::vector<std::pair<fs::path, std::string>> refused{
      {"/x/informe.pdf", "No sé pasar .pdf a PDF"},
      {home.folder("home/ana/Documents/carpeta"), "No sé pasar . a PDF"},
      {"/x/LEAME", "No sé pasar . a PDF"},
      {"/x/foto.", "No sé pasar . a PDF"},
  };
  for (const auto& [path, text] : refused) {
    RecordingConverter converter;
    EXPECT_EQ(error_of(task_office_pdf(converter, path)), text) << path;
    EXPECT_FALSE(converter.reached) << path;
  }
}

TEST(OfficePdfTables, TheErrorOutputGivesItsFirstLine) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "Office no pudo pasarlo a PDF: error desconocido"},
      {"no abre\r\nsegunda\r\n", "Office no pudo pasarlo a PDF: no abre"},
      {"\nsegunda", "Office no pudo pasarlo a PDF: "},
      {"solo una", "Office no pudo pasarlo a PDF: solo una"},
      {"con CR\r", "Office no pudo pasarlo a PDF: con CR\r"},
  };
  for (const auto& [output, text] : cases) EXPECT_EQ(office_failure_text(output), text) << output;

  // LibreOffice's warnings go before the rule; warnings alone are no text.
  EXPECT_EQ(
      office_failure_text(without_warning_lines("Warning: failed to launch javaldx - java may not function correctly\n"
                                                "Error: source file could not be loaded\n")),
      "Office no pudo pasarlo a PDF: Error: source file could not be loaded");
  EXPECT_EQ(office_failure_text(without_warning_lines("Warning: one\nWarning: two\n")),
            "Office no pudo pasarlo a PDF: error desconocido");
  EXPECT_EQ(without_warning_lines("a\n Warning: kept\nWarning: dropped\nb"), "a\n Warning: kept\nb");
}

// A home with a folder of stand-in programs, the only one the runner searches.
class FakeOffice : public ::testing::Test {
 protected:
  FakeOffice() {
    bin_ = home_.folder("bin-fakes");
    docs_ = home_.folder("home/ana/Documents");
    home_.app().platform().processes = runner_;
  }
  void install(const char* fake, const char* name) { fs::copy_file(fs::path(VELKO_FAKE_OFFICE) / fake, bin_ / name); }
  // The whole file_task path, as the interface calls it.
  FileTaskResult run(const std::vector<fs::path>& paths) { return file_task(home_.app(), "office_pdf", paths, Json()); }

  testing::TempHome home_;
  fs::path bin_;
  fs::path docs_;
  std::shared_ptr<ProcessRunner> runner_ = make_process_runner((home_.root() / "bin-fakes").string());
};

TEST_F(FakeOffice, PowerShellRunsTheScriptAndTheOutputDecides) {
  install("fake-powershell", "powershell");
  PowerShellOfficeConverter converter(runner_);

  const fs::path input = home_.file("home/ana/Documents/O'Brien.docx", "write");
  auto made = task_office_pdf(converter, input);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, docs_ / "O'Brien.pdf");
  // The stand-in wrote its arguments: the fixed three, then the script with
  // both paths quoted.
  EXPECT_EQ(read_all(*made), "-NoProfile\n-NonInteractive\n-Command\n" +
                                 office_script(OfficeApplication::word, quote_for_powershell(input.string()),
                                               quote_for_powershell(made->string())) +
                                 "\n");

  // A second run takes the next free name.
  auto again = task_office_pdf(converter, input);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, docs_ / "O'Brien 2.pdf");

  const fs::path no_office = home_.file("home/ana/Documents/sin.xlsx", "no-office");
  EXPECT_EQ(error_of(task_office_pdf(converter, no_office)), kNeedsMicrosoftOfficeText);

  // Exit status 1, but the PDF is there: success.
  const fs::path late = home_.file("home/ana/Documents/tarde.pptx", "fail-but-write");
  EXPECT_EQ(task_office_pdf(converter, late).value_or(""), docs_ / "tarde.pdf");

  const fs::path broken = home_.file("home/ana/Documents/roto.docx", "\nThe file is corrupt");
  EXPECT_EQ(error_of(task_office_pdf(converter, broken)), "Office no pudo pasarlo a PDF: ");
}

TEST_F(FakeOffice, WithoutTheProgramsTheTextsSayWhatIsMissing) {
  const fs::path input = home_.file("home/ana/Documents/informe.docx", "write");
  PowerShellOfficeConverter powershell(runner_);
  EXPECT_EQ(error_of(task_office_pdf(powershell, input)), "program not found");
  EXPECT_EQ(error_of(run({input})), kNeedsLibreOfficeText);
  EXPECT_EQ(std::distance(fs::directory_iterator(docs_), fs::directory_iterator()), 1) << "nothing but the input";
}

// What another user of the machine can do to a conversion in a folder they
// share with the user: put a link or a file of theirs where LibreOffice
// writes, or where the task takes the PDF from. The result is always the
// user's own new file, and nothing of the user's is written over.
TEST_F(FakeOffice, WhatAnotherUserPlantsIsNeverTakenNorWrittenThrough) {
  install("fake-soffice", "soffice");
  const fs::path shared = home_.folder("home/ana/compartida");
  ::chmod(shared.c_str(), 0777);
  const fs::path thesis = home_.file("home/ana/Documents/tesis2.txt", "mi tesis");
  const fs::path theirs = home_.folder("ajena");
  const struct {
    const char* what;
    std::string order;
    // What the other user left in their folder as carta.pdf: a link to the
    // thesis, or a file of theirs anyone may write.
    bool plants_link;
    bool converts;
  } cases[] = {
      {"a link to their folder beside the input, holding a link", "ajeno-al-lado " + theirs.string(), true, true},
      {"a link to their folder beside the input, holding a file", "ajeno-al-lado " + theirs.string(), false, true},
      {"the output left as a link", "deja-enlace " + thesis.string(), true, false},
      {"the output left as someone else's file", "deja-ajeno", false, false},
  };
  const mode_t before = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home_.file("home/ana/Documents/tesis2.txt", "mi tesis");
    fs::remove_all(theirs);
    fs::create_directories(theirs);
    const fs::path planted = theirs / "carta.pdf";
    if (c.plants_link) {
      fs::create_symlink(thesis, planted);
    } else {
      home_.file("ajena/carta.pdf", "PLANTADO");
      ::chmod(planted.c_str(), 0666);
      ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    }
    for (const auto& entry : fs::directory_iterator(shared)) fs::remove_all(entry.path());
    const fs::path input = home_.file("home/ana/compartida/carta.docx", c.order);
    const auto answer = invoke_file_task(home_.app(), "office_pdf", {input.string()}, std::nullopt);
    EXPECT_EQ(read_all(thesis), "mi tesis");
    const fs::path made = shared / "carta.pdf";
    if (!c.converts) {
      EXPECT_EQ(error_of(answer), "Office no pudo pasarlo a PDF: error desconocido");
      EXPECT_FALSE(fs::exists(fs::symlink_status(made))) << made;
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::vector<std::string>{made.string()});
    struct stat info {};
    ASSERT_EQ(::lstat(made.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(read_all(made), "%PDF-1.4 convertido\n");
    if (!c.plants_link) {
      EXPECT_EQ(read_all(planted), "PLANTADO");
    }
  }
  ::umask(before);
}

// Processes of the group that still run (a zombie waiting for its parent
// counts as gone).
std::vector<int> live_members(int group) {
  std::vector<int> members;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    int parent = 0;
    int member_group = 0;
    fields >> state >> parent >> member_group;
    if (member_group == group && state != 'Z') members.push_back(std::stoi(name));
  }
  return members;
}

TEST_F(FakeOffice, AConversionPastTheLimitEndsWithItsWholeGroup) {
  install("fake-soffice-hangs", "soffice");
  // The input names where the stand-in leaves its process id.
  const fs::path pid_file = home_.root() / "espera.pid";
  const fs::path input = home_.file("home/ana/Documents/espera.docx", pid_file.string() + "\n");
  // Long enough for the stand-in to have said its group on a loaded machine
  // before the limit ends it.
  LibreOfficeConverter converter(runner_, home_.app().paths().temp_dir, std::chrono::seconds(5));
  EXPECT_EQ(error_of(task_office_pdf(converter, input)), kOfficeTimeoutText);

  ASSERT_FALSE(read_all(pid_file).empty()) << "the stand-in was ended before it wrote its process id";
  const int group = std::stoi(read_all(pid_file));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!live_members(group).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(live_members(group), std::vector<int>{});
  // Its profile and its output folder are gone too.
  EXPECT_TRUE(fs::is_empty(home_.app().paths().temp_dir));
  for (const auto& entry : fs::directory_iterator(docs_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".velko-pdf-")) << entry.path();
  }
}

}  // namespace
}  // namespace velko
