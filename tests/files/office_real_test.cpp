// Office documents to PDF with Debian's LibreOffice, found on the search
// path: the four kinds of document, a name taken already, a folder that
// looks like a document, a failure in the middle of a list, and the Word
// writer's document as LibreOffice reads it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "files/docx_writer.hpp"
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

// The runner is made without a search folder, so programs come from the default search path. It is
// declared before home_, so it is already built when the constructor body hands it to the app, and
// the helpers launch soffice and pdfinfo through the same runner as the conversions.
class RealOffice : public ::testing::Test {
 protected:
  RealOffice() {
    home_.app().platform().processes = runner_;
    docs_ = home_.folder("home/ana/Documents");
  }
  // copy_file is called without an overwrite option and throws when the target exists, so a test
  // can use each name only once. The copy keeps the stored fixture out of the conversion's reach.
  fs::path fixture(const char* relative, const fs::path& name) {
    fs::copy_file(fs::path(VELKO_FIXTURES) / relative, docs_ / name);
    return docs_ / name;
  }
  // soffice on its own, in a profile of the test's.
  void soffice(const std::vector<std::string>& arguments) {
    ProcessRequest request;
    request.program = "soffice";
    // The profile sits under the test's root and not in the app's temporary folder, which
    // expect_no_leftovers requires to be empty after a conversion.
    request.arguments = {fmt::format("-env:UserInstallation=file://{}", (home_.root() / "perfil").string()),
                         "--headless"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    auto result = runner_->run(request);
    // A failed ASSERT here returns from this helper only; the calling test goes on and fails again
    // at whatever needed the output.
    ASSERT_TRUE(result && result->succeeded()) << (result ? result->standard_error : result.error());
  }
  FileTaskResult run(const std::vector<fs::path>& paths) { return file_task(home_.app(), "office_pdf", paths, Json()); }
  void expect_pdf(const fs::path& path) {
    // The signature shows that the file starts like a PDF; pdfinfo then has to parse it and report
    // a page count, which a truncated file with a good first line would not survive.
    EXPECT_TRUE(read_all(path).starts_with("%PDF-")) << path;
    ProcessRequest request;
    request.program = "pdfinfo";
    request.arguments = {path.string()};
    auto info = runner_->run(request);
    ASSERT_TRUE(info) << info.error();
    EXPECT_TRUE(info->succeeded()) << path << ": " << info->standard_error;
    EXPECT_NE(info->standard_output.find("Pages:"), std::string::npos) << path;
  }
  // Nothing of a conversion is left behind: no output folder beside the
  // inputs, no profile in the temporary folder.
  void expect_no_leftovers() {
    for (const auto& entry : fs::directory_iterator(docs_)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".velko-pdf-")) << entry.path();
    }
    EXPECT_TRUE(fs::is_empty(home_.app().paths().temp_dir));
  }

  std::shared_ptr<ProcessRunner> runner_ = make_process_runner();
  testing::TempHome home_;
  fs::path docs_;
};

TEST_F(RealOffice, TextSpreadsheetAndPresentationBecomePdfs) {
  const fs::path docx = fixture("poi/document/comment.docx", "informe ñandú.docx");
  const fs::path xlsx = fixture("poi/spreadsheet/59021.xlsx", "datos.xlsx");
  const fs::path pptx = fixture("poi/slideshow/table_test.pptx", "charla.pptx");
  home_.file("home/ana/Documents/notas.txt", "una nota\n");
  // The OpenDocument input is produced on the spot from a text file. The source is removed
  // afterwards, leaving notas.odt as the only input of that name.
  soffice({"--convert-to", "odt", "--outdir", docs_.string(), (docs_ / "notas.txt").string()});
  fs::remove(docs_ / "notas.txt");
  const fs::path odt = docs_ / "notas.odt";

  auto made = run({docx, xlsx, pptx, odt});
  ASSERT_TRUE(made) << made.error();
  // Results come back in the order of the inputs, and each keeps its stem, including the space and
  // the accented letters of the first.
  EXPECT_EQ(*made, (std::vector<fs::path>{docs_ / "informe ñandú.pdf", docs_ / "datos.pdf", docs_ / "charla.pdf",
                                          docs_ / "notas.pdf"}));
  for (const auto& pdf : *made) expect_pdf(pdf);
  expect_no_leftovers();
}

TEST_F(RealOffice, AnExistingPdfIsNeverReplaced) {
  const fs::path docx = fixture("poi/document/comment.docx", "informe.docx");
  // The existing file holds plain text, not a PDF, so the read at the end would show any
  // overwriting.
  home_.file("home/ana/Documents/informe.pdf", "el PDF de antes");
  auto made = run({docx});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, std::vector<fs::path>{docs_ / "informe 2.pdf"});
  expect_pdf(docs_ / "informe 2.pdf");
  EXPECT_EQ(read_all(docs_ / "informe.pdf"), "el PDF de antes");
  expect_no_leftovers();
}

TEST_F(RealOffice, TheFirstFailureEndsTheListAndEarlierPdfsStay) {
  const fs::path first = fixture("poi/document/comment.docx", "primero.docx");
  // The folder's name ends in .docx, so it passes the choice by extension and is refused only when
  // it is about to be copied.
  const fs::path folder = home_.folder("home/ana/Documents/carpeta.docx");
  // This input would convert on its own, so the absence of tercero.pdf shows that the list stopped
  // at the folder.
  const fs::path third = fixture("poi/document/comment.docx", "tercero.docx");
  // A folder never reaches soffice: only a regular file is copied for it.
  EXPECT_EQ(error_of(run({first, folder, third})), "No pude abrir " + folder.string() + ": no es un archivo común");
  expect_pdf(docs_ / "primero.pdf");
  EXPECT_FALSE(fs::exists(docs_ / "carpeta.pdf"));
  EXPECT_FALSE(fs::exists(docs_ / "tercero.pdf"));
  expect_no_leftovers();
}

TEST_F(RealOffice, TheWordWritersDocumentReadsBackInLibreOffice) {
  // The text mixes both line endings, two heading levels, outer blanks, an empty line, a tab and
  // characters that XML must escape. Read back, the headings lose their marks and everything else
  // survives.
  auto docx = task_write_docx(docs_, "leído", "# Resumen\r\nhola\n## Detalle\n  con blancos  \n\ntab\tfin <&>\n");
  ASSERT_TRUE(docx) << docx.error();
  // The filter options fix the encoding and the line ending of the export; the expected text
  // therefore starts with the three bytes of the UTF-8 byte order mark and has no carriage
  // returns.
  soffice({"--convert-to", "txt:Text (encoded):UTF8,LF", "--outdir", (home_.root() / "txt").string(), docx->string()});
  EXPECT_EQ(read_all(home_.root() / "txt" / "leído.txt"),
            "\xEF\xBB\xBFResumen\nhola\nDetalle\n  con blancos  \n\ntab\tfin <&>\n");
}

}  // namespace
}  // namespace velko
