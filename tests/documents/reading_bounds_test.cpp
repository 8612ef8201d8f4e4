// What bounds a reading call: its memory budget, the isolated PDF library,
// parts scanned as they inflate, protected files told apart, files that are
// not files never waited on.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/read_budget.hpp"
#include "common/zip/zip_fixture.hpp"
#include "documents/document_fixtures.hpp"
#include "documents/document_reading.hpp"
#include "documents/paged_loading.hpp"
#include "documents/pdf_fixture.hpp"
#include "documents/sheets/compound_file.hpp"
#include "host/headless_app.hpp"
#include "support/crafted_files.hpp"

namespace velko {
namespace {

using namespace velko::testing;

// The same protected package goes under six extensions, so the answer must not depend on which
// reader the extension picks. Two fixture workbooks follow, one xlsb and one xls, which must give
// the same message.
TEST(ReadingBounds, PasswordProtectedOfficeFilesAreToldAsSuch) {
  ScratchFolder folder;
  const std::string protected_text(kPasswordProtectedText);
  for (const std::string name : {"a.docx", "b.pptx", "c.xlsx", "d.xlsb", "e.xlsm", "f.docm"}) {
    EXPECT_EQ(read_resolved_file(folder.write(name, password_protected_package()), {}).error(), protected_text) << name;
  }
  std::ifstream fixture(std::string(VELKO_FIXTURES_DIR) + "/poi/spreadsheet/protected_passtika.xlsb", std::ios::binary);
  const std::string real((std::istreambuf_iterator<char>(fixture)), {});
  EXPECT_EQ(read_resolved_file(folder.write("g.xlsb", real), {}).error(), protected_text);
  std::ifstream xor_fixture(std::string(VELKO_FIXTURES_DIR) + "/poi/spreadsheet/xor-encryption-abc.xls",
                            std::ios::binary);
  const std::string xls((std::istreambuf_iterator<char>(xor_fixture)), {});
  EXPECT_EQ(read_resolved_file(folder.write("h.xls", xls), {}).error(), protected_text);
}

TEST(ReadingBounds, FilesEncryptedWithTheDefaultPasswordReadAsThePlainOnes) {
  const std::filesystem::path protected_files = std::filesystem::path(VELKO_FIXTURES_DIR) / "protected";
  // A failure comes back as text with "error: " before it, so a read that fails shows its reason
  // in the comparison, and the last check can expect a refusal by its words.
  const auto read = [&](const char* name) {
    auto text = read_resolved_file(protected_files / name, {});
    return text ? *text : "error: " + text.error();
  };
  // The plain files are checked for known words first. Without this, a plain file and its
  // encrypted twin that failed with the same error would count as equal below.
  EXPECT_NE(read("plain.docx").find("Hola, documento cifrado"), std::string::npos) << read("plain.docx");
  EXPECT_NE(read("plain.pptx").find("Hola, presentación cifrada"), std::string::npos) << read("plain.pptx");
  EXPECT_NE(read("plain.xls").find("A=Ñandú | B=42"), std::string::npos) << read("plain.xls");
  // The encrypted xlsx is compared with the plain xls, so both formats must also be rendered
  // alike.
  const struct {
    const char* encrypted;
    const char* plain;
  } pairs[] = {
      {"agile-default-password.docx", "plain.docx"}, {"agile-default-password.pptx", "plain.pptx"},
      {"agile-default-password.xlsx", "plain.xls"},  {"cryptoapi-default-password.xls", "plain.xls"},
      {"sheet-protection.xls", "plain.xls"},
  };
  for (const auto& pair : pairs) EXPECT_EQ(read(pair.encrypted), read(pair.plain)) << pair.encrypted;
  EXPECT_EQ(read("agile-other-password.xlsx"), "error: " + std::string(kPasswordProtectedText));
}

// Isolated work that answers one failure, as a child past its limits would.
class FailingWork final : public IsolatedWork {
 public:
  explicit FailingWork(IsolationFailure failure) : failure_(failure) {}
  std::expected<std::string, IsolationFailure> run(const std::function<std::string()>&,
                                                   const IsolationLimits& limits) override {
    // The function handed over is never called; the deadline is kept, so that a test can look at
    // the limit its read was given.
    deadline = limits.deadline;
    return std::unexpected(failure_);
  }
  std::chrono::milliseconds deadline{0};

 private:
  IsolationFailure failure_;
};

// Each kind of failure must reach the user as its own message, and the deadline handed to the work
// must lie above zero and at most ten seconds. The last read has no work object and gives the
// page's text, which shows that the file itself is good.
TEST(ReadingBounds, PdfTextComesFromIsolatedWorkWithinItsLimits) {
  ScratchFolder folder;
  const auto pdf = folder.write("a.pdf", build_pdf({{"Hola"}}));
  FailingWork slow(IsolationFailure::timed_out);
  EXPECT_EQ(read_resolved_file(pdf, {}, &slow).error(), "No pude leer el PDF: tarda demasiado");
  EXPECT_GT(slow.deadline.count(), 0);
  EXPECT_LE(slow.deadline, std::chrono::seconds(10));
  FailingWork big(IsolationFailure::out_of_memory);
  EXPECT_EQ(read_resolved_file(pdf, {}, &big).error(), "No pude leer el PDF: necesita demasiada memoria");
  EXPECT_EQ(read_resolved_file(pdf, {}).value(), "\n## página 1\nHola\n");
}

// The body holds entities, a table and a long text, and is fed in pieces of 1, 3, 7 and 64 bytes.
// Pieces of one byte cut inside each tag and entity, so the scanner has to carry unfinished ones
// over to the next feed.
TEST(ReadingBounds, PartsScanAlikeWhereverTheyAreCut) {
  const std::string body = word_body(
      "<w:p><w:r><w:t>uno &amp; dos &lt;tres&gt;</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>celda</w:t>"
      "</w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>" +
      std::string(3000, 'x') + "</w:t></w:r></w:p>");
  const PagedDocument whole = scan_word_document(body);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}}) {
    WordScanner scanner;
    // substr stops at the end of the body, so the last piece may be shorter than the others.
    for (std::size_t at = 0; at < body.size(); at += piece) scanner.feed(std::string_view(body).substr(at, piece));
    const PagedDocument cut = scanner.finish();
    EXPECT_EQ(texts_of(cut), texts_of(whole)) << piece;
    EXPECT_EQ(cut.tables, whole.tables) << piece;
  }
  // The uncut scan is checked by itself too, since cuts that agree with a wrong whole would pass.
  // Entities are decoded, and the table leaves a mark in its place among the paragraphs.
  EXPECT_EQ(texts_of(whole), (std::vector<std::string>{"uno & dos <tres>", "[tabla 1]", std::string(3000, 'x')}));
}

TEST(ReadingBounds, ParagraphsAndCellsCountAgainstTheBudget) {
  std::string inner;
  for (int i = 0; i < 1000; ++i) inner += "<w:p><w:r><w:t>párrafo</w:t></w:r></w:p>";
  {
    ReadBudget budget(10'000);
    // The budget counts while this scope lives. The braces end it, so that the scan after them
    // runs uncounted.
    ReadBudgetScope scope(budget);
    WordScanner scanner;
    scanner.feed(word_body(inner));
    EXPECT_TRUE(scanner.over_budget());
    EXPECT_TRUE(budget.exceeded());
    // "párrafo" takes 8 bytes, so the thousand texts come to 8000 and would fit in 10,000 by
    // themselves: more than the letters has to be counted for the scan to stop early.
    EXPECT_LT(scanner.finish().paragraphs.size(), 1000u);
  }
  // Without a scope nothing is counted (a whole call's budget is measured
  // through the harness on the crafted files).
  EXPECT_EQ(scan_word_document(word_body(inner)).paragraphs.size(), 1000u);
}

TEST(ReadingBounds, FilesThatAreNotFilesAreNeverWaitedOn) {
  ScratchFolder folder;
  AppPaths paths;
  paths.home_dir = folder.path();
  paths.temp_dir = folder.path();
  HeadlessApp app(paths);
  // Opening a pipe to read waits for a writer, and none comes here, so a reader that simply opened
  // it would hang. Mode 0600 lets this user open it, so the refusal cannot come from permissions.
  ASSERT_EQ(::mkfifo((folder.path() / "tubo.txt").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", folder.path() / "cero.xlsx");
  // The relative path is looked up in the home folder set above, which is why the message holds
  // the full path. The link below leads to a device with no end, so its target has to be judged,
  // not the link's name.
  EXPECT_EQ(read_file(app, ReadFileRequest{.path = "tubo.txt"}).error(),
            "No existe el archivo " + (folder.path() / "tubo.txt").string());
  EXPECT_EQ(read_resolved_file(folder.path() / "cero.xlsx", {}).error(),
            "No existe el archivo " + (folder.path() / "cero.xlsx").string());
}

}  // namespace
}  // namespace velko
