// Where the tasks that hand their output to a library written by name put
// it, as another user sharing the folder would find it: the workbook of
// csv_xlsx, and names held by links that lead nowhere.

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "documents/pdf_fixture.hpp"
#include "documents/sheets/workbook.hpp"
#include "files/csv_workbook.hpp"
#include "files/file_task.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::TempHome;

// The first cell of the workbook's only sheet, as text.
std::string first_cell(const fs::path& path) {
  auto book = open_workbook(path);
  if (!book) return "no abre: " + book.error();
  auto range = (*book)->read_range("Sheet1");
  if (!range || range->empty()) return "vacía";
  const CellData value = range->value(range->cells.front());
  if (const auto* text = std::get_if<SharedText>(&value)) return text->str();
  return "otra cosa";
}

// Another user's move in a folder they share with the user: every hidden
// name there (the kind a task gives a file it is still writing) is renamed
// away and a link to `bait`, or a file of theirs anyone may write, put in
// its place.
void swap_hidden_names(const fs::path& folder, const fs::path& bait, bool for_links) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.') || name.ends_with(".ido")) continue;
    fs::rename(entry.path(), folder / (name + ".ido"));
    if (for_links) {
      fs::create_symlink(bait, entry.path());
    } else {
      std::ofstream(entry.path()) << "suyo";
      ::chmod(entry.path().c_str(), 0666);
      EXPECT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
    }
  }
}

TEST(CsvWorkbookOutput, ANameSwappedWhileTheWorkbookIsWrittenGetsNothingOfTheUsers) {
  TempHome t;
  const fs::path shared = t.folder("compartida");
  ::chmod(shared.c_str(), 0777);
  const fs::path thesis = t.file("privado/tesis.txt", "mi tesis");
  const fs::path input = t.file("compartida/informe.csv", "nombre,edad\n");
  for (const bool for_links : {true, false}) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
      SCOPED_TRACE(fmt::format("{}, umask {:o}", for_links ? "a link" : "a file of theirs", mask));
      const mode_t before = ::umask(mask);
      auto made = task_csv_xlsx(input, kMaxCsvRows, [&] { swap_hidden_names(shared, thesis, for_links); });
      ::umask(before);
      EXPECT_TRUE(read_all(thesis) == "mi tesis") << "the thesis was written over";
      ASSERT_TRUE(made) << made.error();
      struct stat info {};
      ASSERT_EQ(::lstat(made->c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode)) << *made;
      EXPECT_EQ(info.st_uid, ::geteuid());
      EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
      EXPECT_EQ(first_cell(*made), "nombre");
    }
  }
}

TEST(CsvWorkbookOutput, ANameHeldByALinkThatLeadsNowhereIsPassedOver) {
  TempHome t;
  const fs::path input = t.file("datos/datos.csv", "a,1\n");
  fs::create_symlink(t.root() / "no-existe", t.root() / "datos" / "datos.xlsx");
  auto made = task_csv_xlsx(input);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, t.root() / "datos" / "datos 2.xlsx");
  EXPECT_EQ(first_cell(*made), "a");
  EXPECT_TRUE(fs::is_symlink(t.root() / "datos" / "datos.xlsx"));
}

TEST(PdfSplitOutput, AFolderNameHeldByALinkOutOfReachIsPassedOver) {
  TempHome t;
  const fs::path docs = t.folder("home/ana/Documents");
  t.file("home/ana/Documents/doc.pdf", testing::build_pdf({{"uno"}}));
  fs::create_symlink("/no-existe/ni-esto", docs / "doc (páginas)");
  const auto made = invoke_file_task(t.app(), "pdf_split", {"Documentos/doc.pdf"}, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, std::vector<std::string>{(docs / "doc (páginas) 2" / "página 001.pdf").string()});
}

}  // namespace
}  // namespace velko
