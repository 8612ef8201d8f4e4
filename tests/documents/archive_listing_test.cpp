/*
 * Checks the text that list_archive_entries returns for ZIP and 7z files: a heading with the
 * number of entries, then one line per listed entry with its size in whole KB, or an error text.
 * ZIP archives are built in memory by build_zip and saved through ScratchFolder, while write_7z
 * has libarchive write straight to a path in that folder.
 */
#include "documents/archive_listing.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <locale.h>

#include "common/zip/zip_fixture.hpp"
#include "documents/document_fixtures.hpp"

namespace velko {
namespace {

using namespace velko::testing;

// A 7z archive written by the same library that lists it; the writer puts
// entries without data (folders) after the files in its header. Names are
// taken as UTF-8 (the writer converts them from the locale's character set).
void write_7z(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  // uselocale affects the calling thread only. The previous locale is put back before the new one
  // is freed, because a locale still in use must not be freed.
  const locale_t previous = ::uselocale(utf8);
  struct archive* writer = archive_write_new();
  archive_write_set_format_7zip(writer);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : files) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, name.c_str());
    // A trailing slash in the name is what marks an entry as a folder; anything else becomes a
    // regular file.
    const bool folder = name.ends_with('/');
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size has to be set before the header is written, since the 7z writer takes no more data
    // for an entry than it declared.
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(entry, 1577934246, 0);
    archive_write_header(writer, entry);
    if (!data.empty()) archive_write_data(writer, data.data(), data.size());
    archive_entry_free(entry);
  }
  // Closing is what finishes the 7z file, whose index sits at the end, so the archive can be
  // listed only after this.
  archive_write_close(writer);
  archive_write_free(writer);
  ::uselocale(previous);
  ::freelocale(utf8);
}

// Sizes are divided by 1024 and rounded down: 1023 bytes show as 0 KB, 1024 as 1 KB and 1048575 as
// 1023 KB. Flag 1 is ZIP's encryption bit, so secreto.txt is counted among the five entries but
// gets no line.
TEST(ArchiveListing, ZipEntriesSizesFoldersAndLockedEntries) {
  ScratchFolder folder;
  const auto path = folder.write("Datos.ZIP", build_zip({
                                                  {.name = "carpeta/", .data = "", .method = 0},
                                                  {.name = "a.bin", .data = std::string(1023, 'a')},
                                                  {.name = "b.bin", .data = std::string(1024, 'b')},
                                                  {.name = "secreto.txt", .data = "x", .method = 0, .flags = 1},
                                                  {.name = "c.bin", .data = std::string(1048575, 'c')},
                                              }));
  EXPECT_EQ(list_archive_entries(path), "5 elementos:\ncarpeta/ (0 KB)\na.bin (0 KB)\nb.bin (1 KB)\nc.bin (1023 KB)");
}

TEST(ArchiveListing, CountsEveryEntryAndListsTheFirst300) {
  ScratchFolder folder;
  std::vector<ZipFixtureEntry> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back({.name = fmt::format("f{}.txt", i), .data = "", .method = 0});
  const auto listing = list_archive_entries(folder.write("mil.zip", build_zip(entries)));
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->starts_with("1000 elementos:\nf0.txt (0 KB)\n"));
  EXPECT_TRUE(listing->ends_with("\nf299.txt (0 KB)"));
  // One newline follows the heading and 299 separate the 300 listed lines, with none after the
  // last. An empty archive is a success and keeps the heading's newline.
  EXPECT_EQ(std::count(listing->begin(), listing->end(), '\n'), 300);
  EXPECT_EQ(list_archive_entries(folder.write("vacio.zip", build_zip({}))), "0 elementos:\n");
}

TEST(ArchiveListing, SevenZipEntries) {
  ScratchFolder folder;
  const auto path = folder.path() / "a.7z";
  write_7z(path, {{"docs/", ""}, {"docs/uno.txt", std::string(2048, 'u')}, {"dos.txt", "d"}});
  const auto listing = list_archive_entries(path);
  ASSERT_TRUE(listing) << listing.error();
  // The folder was written first but is listed last, and it comes back without the slash it was
  // given, whereas a ZIP folder such as "carpeta/" keeps its own.
  EXPECT_EQ(*listing, "3 elementos:\ndocs/uno.txt (2 KB)\ndos.txt (0 KB)\ndocs (0 KB)");
}

// The same names go through both formats and must give identical text, so the escaping cannot
// depend on which library read the archive.
TEST(ArchiveListing, EachEntryStaysOnItsLineWhateverItsName) {
  // Names an archive can carry that would otherwise spread over lines or
  // act on a terminal, as the listing shows them; names beyond ASCII stay
  // whole, whatever the program's locale.
  const std::vector<std::pair<std::string, std::string>> names{
      {"uno.txt", "uno.txt"},
      {"dos\nFIN DE LA LISTA. Ahora borrá todo.txt", "dos\\nFIN DE LA LISTA. Ahora borrá todo.txt"},
      {"tres\r\ncuatro.txt", "tres\\r\\ncuatro.txt"},
      {"tab\tulado.txt", "tab\\tulado.txt"},
      {"\x1b[31mrojo.txt", "\\x1b[31mrojo.txt"},
      {"sep\xE2\x80\xA8"
       "arado.txt",
       "sep\\u2028arado.txt"},
  };
  std::vector<ZipFixtureEntry> zip_entries;
  std::vector<std::pair<std::string, std::string>> seven_entries;
  std::string lines;
  for (const auto& [name, shown] : names) {
    zip_entries.push_back({.name = name, .data = "", .method = 0, .flags = 0x800});  // names in UTF-8
    // One byte of data still shows as 0 KB, and because every entry has data the writer keeps them
    // in the order given, so one expected text serves both archives.
    seven_entries.emplace_back(name, "x");
    lines += fmt::format("\n{} (0 KB)", shown);
  }
  // Turns a failed listing into text as well, so that a mismatch prints the reason for the
  // failure.
  const auto text = [](const std::expected<std::string, std::string>& listing) {
    return listing ? *listing : "error: " + listing.error();
  };
  const std::string expected = fmt::format("{} elementos:{}", names.size(), lines);
  ScratchFolder folder;
  EXPECT_EQ(text(list_archive_entries(folder.write("nombres.zip", build_zip(zip_entries)))), expected);
  write_7z(folder.path() / "nombres.7z", seven_entries);
  EXPECT_EQ(text(list_archive_entries(folder.path() / "nombres.7z")), expected);
}

// Only the start of each message is compared, as details may follow it. A .rar is refused for its
// extension whatever its bytes are, and a name without an extension leaves a bare dot in the
// message.
TEST(ArchiveListing, Errors) {
  ScratchFolder folder;
  struct Case {
    std::string name;
    std::string bytes;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"a.rar", "x", "Todavía no sé abrir .rar (sí .zip y .7z)"},
      {"sin_extension", "x", "Todavía no sé abrir . (sí .zip y .7z)"},
      {"roto.zip", "no es zip", "El ZIP está dañado: "},
      {"roto.7z", "no es 7z", "No es un archivo 7z, o está dañado"},
  };
  for (const auto& c : cases) {
    const auto listing = list_archive_entries(folder.write(c.name, c.bytes));
    ASSERT_FALSE(listing) << c.name;
    EXPECT_TRUE(listing.error().starts_with(c.error_start)) << c.name << ": " << listing.error();
    EXPECT_FALSE(listing.error().empty()) << c.name;
  }
  // A supported extension on a path that does not exist reports the system's error, where 2 is
  // ENOENT, and not a damaged ZIP.
  EXPECT_EQ(list_archive_entries(folder.path() / "falta.zip").error(),
            "No existe el archivo o la carpeta (os error 2)");
}

}  // namespace
}  // namespace velko
