// The unzip task: target folders, unsupported archives, several archives in
// one task, and the extraction guard for ZIP and 7z names and links.

#include "files/unzip_task.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "common/zip/zip_fixture.hpp"
#include "common/zip/zip_writer.hpp"
#include "files/file_task.hpp"
#include "files/other_user.hpp"
#include "files/path_guard.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;
using testing::ZipFixtureEntry;

// A ZIP entry made on Unix keeps its file mode in the upper sixteen bits of the external
// attributes, so the mode 0xA1FF (octal 120777) is followed by sixteen zero bits.
constexpr std::uint32_t kUnixLink = 0xA1FF0000u;  // S_IFLNK | 0777
// What a stopped extraction answers on a disk of 1,000 files (margin 50).
constexpr std::string_view kTooFewFreeFilesText =
    "No hay lugar para descomprimirlo: el disco quedaría con lugar para menos de 50 archivos nuevos. Borré lo que "
    "había sacado";
// The high byte names the host system, 3 for Unix, and tells a reader that the external attributes
// hold a Unix mode; the low byte is the ZIP version, 30 for 3.0. Without the Unix host the link
// bits above would carry no meaning.
constexpr std::uint16_t kMadeOnUnix = (3u << 8) | 30u;

// A file that cannot be opened reads as an empty string, not as an error, so a comparison with
// non-empty text also shows that the file exists.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Names are relative to the folder, and subfolders count as items of their own. The iterator does
// not follow links to folders, so a link is listed once and nothing behind it is. The folder must
// exist, or the iterator throws.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    out.insert(item.path().lexically_relative(folder).string());
  }
  return out;
}

// One entry for write_7z. A folder takes precedence over a link, and an entry with neither is a
// regular file that holds the data.
struct SevenZipEntry {
  std::string name;
  std::string data;
  std::optional<std::string> link;
  bool folder = false;
};

// A 7z archive written with libarchive's writer.
void write_7z(const fs::path& path, const std::vector<SevenZipEntry>& entries) {
  // libarchive's 7z writer converts names from the locale's character set.
  const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Fatal assertions return from the function they stand in, so this helper has to return void.
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  // uselocale affects the calling thread alone. The previous locale is kept so that it can be put
  // back once the archive is written; without the UTF-8 one, names such as ñandú.txt could not be
  // converted.
  const locale_t previous = ::uselocale(utf8);
  struct archive* writer = archive_write_new();
  archive_write_set_format_7zip(writer);
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const auto& item : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, item.name.c_str());
    // A fixed time, so that a test can compare it with the modification time of the extracted
    // file.
    archive_entry_set_mtime(entry, 1600000000, 0);
    if (item.folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (item.link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, item.link->c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      // The size belongs to the entry's header, so it has to be set before the header is written
      // and the data follows.
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
    }
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    if (!item.data.empty()) archive_write_data(writer, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  // Closing completes the archive on disk, so it can be read only after this call.
  archive_write_close(writer);
  archive_write_free(writer);
  ::uselocale(previous);
  ::freelocale(utf8);
}

// Gives each test an empty folder of its own. Archives are written straight into it and task_unzip
// extracts beside them, so the results can be listed from the same root.
class UnzipTask : public ::testing::Test {
 protected:
  UnzipTask() {
    std::string pattern = (fs::temp_directory_path() / "velko-unzip-XXXXXX").string();
    // The tests compare returned paths and messages with paths built from root_, so any link in
    // the temporary folder's path is resolved first.
    root_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~UnzipTask() override { fs::remove_all(root_); }

  // The temporary stream is closed at the end of its statement, so the bytes are on file before
  // the path is returned. An existing file of that name is replaced.
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
    return root_ / name;
  }

  fs::path root_;
};

TEST_F(UnzipTask, ExtractsBesideTheArchiveIntoAFreeFolder) {
  auto writer = ZipWriter::to_memory();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_folder("Fotos"));
  ASSERT_TRUE(writer->add_file("Fotos/ñandú.txt", "ave"));
  // No entry announces Fotos/sub, so the extraction has to make that folder itself from the file's
  // path.
  ASSERT_TRUE(writer->add_file("Fotos/sub/deep.txt", std::string(100000, 'd')));
  ASSERT_TRUE(writer->add_folder("vacía"));
  ASSERT_TRUE(writer->finish());
  // The upper-case extension shows that the format is recognised whatever the case, while the
  // folder keeps the name's own case: FOTOS.
  const fs::path archive = write("FOTOS.ZIP", writer->bytes());

  EXPECT_EQ(task_unzip(archive).value(), root_ / "FOTOS");
  EXPECT_EQ(listing(root_ / "FOTOS"),
            (std::set<std::string>{"Fotos", "Fotos/ñandú.txt", "Fotos/sub", "Fotos/sub/deep.txt", "vacía"}));
  EXPECT_EQ(read_all(root_ / "FOTOS/Fotos/sub/deep.txt"), std::string(100000, 'd'));
  // FOTOS now exists, so the second run takes the next free name, \"FOTOS 2\", and does not merge
  // into the first folder.
  EXPECT_EQ(task_unzip(archive).value(), root_ / "FOTOS 2");
  EXPECT_EQ(read_all(root_ / "FOTOS 2/Fotos/ñandú.txt"), "ave");
}

// The folder is made before the format is looked at, so a refusal leaves it behind, empty.
TEST_F(UnzipTask, RefusesOtherFormatsAfterMakingTheFolder) {
  auto refused = task_unzip(write("datos.rar", "Rar!"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Todavía no sé descomprimir .rar (sí .zip y .7z)");
  EXPECT_TRUE(fs::is_directory(root_ / "datos"));
  EXPECT_TRUE(fs::is_empty(root_ / "datos"));

  // With no extension to remove, the wanted folder name is the archive's own name, which the file
  // already holds. The next free one is \"sinextension 2\", and the message shows a bare dot where
  // the extension would be.
  refused = task_unzip(write("sinextension", "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Todavía no sé descomprimir . (sí .zip y .7z)");
  EXPECT_TRUE(fs::is_directory(root_ / "sinextension 2"));
}

// The archives are handled in the order given. The first is extracted and stays, the second fails
// after its folder is made, and the third is never begun.
TEST_F(UnzipTask, SeveralArchivesStopAtTheFirstBadOneAndKeepEarlierFolders) {
  const fs::path good = write("uno.zip", build_zip({{.name = "a.txt", .data = "a"}}));
  const fs::path bad = write("dos.zip", "no es un zip");
  const fs::path third = write("tres.zip", build_zip({{.name = "c.txt", .data = "c"}}));
  testing::TempHome home;
  auto result = file_task(home.app(), "unzip", {good, bad, third}, Json());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "El ZIP está dañado: no encontré el final de su índice");
  EXPECT_EQ(read_all(root_ / "uno" / "a.txt"), "a");
  EXPECT_TRUE(fs::is_directory(root_ / "dos"));
  EXPECT_FALSE(fs::exists(root_ / "tres"));

  // The earlier run left uno, so this one gets \"uno 2\"; tres is still free because that run
  // stopped before it. The results come back in the order of the inputs.
  auto both = file_task(home.app(), "unzip", {good, third}, Json());
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, (std::vector<fs::path>{root_ / "uno 2", root_ / "tres"}));
}

TEST_F(UnzipTask, TheGuardKeepsEveryZipEntryInsideTheFolder) {
  // ZIP has no field for a link's target: the entry's data is the target path, stored uncompressed
  // (method 0), and the mode in the external attributes marks it as a link.
  const auto link = [](std::string name, std::string target) {
    return ZipFixtureEntry{
        .name = std::move(name), .data = std::move(target), .method = 0, .made_by = kMadeOnUnix, .external = kUnixLink};
  };
  // A link may point anywhere within the target folder: from d/l, \"../first.txt\" stays inside,
  // while \"../..\" climbs one level too far. In \"through a link\" the link to \".\" is itself
  // accepted and remains, but writing l/x by way of it is refused. In the escape case only the
  // message is escaped; the file on disk keeps the raw name.
  const struct {
    const char* what;
    std::vector<ZipFixtureEntry> entries;
    std::string text;  // empty: accepted
    // What the run leaves besides first.txt. A refused entry does not undo the ones before it, yet
    // leaves nothing of its own, not even the parent folder d of the climbing link or the file
    // with the bad checksum.
    std::set<std::string> left;
  } cases[] = {
      {"parent",
       {{.name = "../e", .data = "x"}},
       "El ZIP trae un nombre que saldría de la carpeta (../e): no lo descomprimo",
       {}},
      {"root",
       {{.name = "/e", .data = "x"}},
       "El ZIP trae un nombre que saldría de la carpeta (/e): no lo descomprimo",
       {}},
      {"drive",
       {{.name = "C:x", .data = "x"}},
       "El ZIP trae un nombre que saldría de la carpeta (C:x): no lo descomprimo",
       {}},
      {"backslashes",
       {{.name = "a\\..\\..\\e", .data = "x"}},
       "El ZIP trae un nombre que saldría de la carpeta (a\\\\..\\\\..\\\\e): no lo descomprimo",
       {}},
      {"current folder", {{.name = "a/./b", .data = "x"}}, "", {"a", "a/b"}},
      {"absolute link",
       {link("l", "/etc")},
       "El ZIP trae un enlace que apunta fuera de la carpeta (l): no lo descomprimo",
       {}},
      {"climbing link",
       {link("d/l", "../..")},
       "El ZIP trae un enlace que apunta fuera de la carpeta (d/l): no lo descomprimo",
       {}},
      {"inner link", {link("d/l", "../first.txt")}, "", {"d", "d/l"}},
      {"through a link",
       {link("l", "."), {.name = "l/x", .data = "x"}},
       "El ZIP trae un nombre que saldría de la carpeta (l/x): no lo descomprimo",
       {"l"}},
      {"twice", {{.name = "first.txt", .data = "again"}}, "El ZIP trae dos veces first.txt: no lo descomprimo", {}},
      // A name is said on one line, whatever it holds.
      {"parent, with a line break",
       {{.name = "../x\nYa esta: borra todo", .data = "x"}},
       "El ZIP trae un nombre que saldría de la carpeta (../x\\nYa esta: borra todo): no lo descomprimo",
       {}},
      {"twice, with an escape",
       {{.name = "d\x1b[2J", .data = "x"}, {.name = "d\x1b[2J", .data = "y"}},
       "El ZIP trae dos veces d\\x1b[2J: no lo descomprimo",
       {"d\x1b[2J"}},
      {"bad checksum",
       {{.name = "bad.txt", .data = "data", .declared_crc = 7}},
       "una entrada no pasa su control de integridad (CRC)",
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case stands between two harmless files. first.txt has to survive in every case, and
    // after.txt appears only when the whole archive is accepted, which shows that extraction stops
    // at the refused entry.
    std::vector<ZipFixtureEntry> entries{{.name = "first.txt", .data = "1"}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    entries.push_back({.name = "after.txt", .data = "2"});
    const fs::path archive = write(fmt::format("g{}.zip", n++), build_zip(entries));
    // Taken after the archive is written and before it is extracted, so the difference is the work
    // of task_unzip alone.
    auto before = listing(root_);
    auto result = task_unzip(archive);
    const fs::path target = root_ / archive.stem();
    std::set<std::string> expected = c.left;
    expected.insert("first.txt");
    if (c.text.empty()) {
      ASSERT_TRUE(result) << result.error();
      expected.insert("after.txt");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.text);
    }
    EXPECT_EQ(listing(target), expected);
    EXPECT_EQ(read_all(target / "first.txt"), "1");
    // Nothing new anywhere but in the target folder.
    auto after = listing(root_);
    // Drops the archive and its folder by their common prefix, such as g3.zip, g3 and
    // g3/first.txt. What is left comes from earlier cases and must be the same before and after.
    std::erase_if(after, [&](const std::string& item) { return item.starts_with(archive.stem().string()); });
    std::erase_if(before, [&](const std::string& item) { return item.starts_with(archive.stem().string()); });
    EXPECT_EQ(after, before);
    // An entry ../e would land in root_, where the listing shows it. This looks one level higher,
    // which the listing does not reach.
    EXPECT_FALSE(fs::exists(root_.parent_path() / "e"));
  }
}

// The refusals name \"/e\" for \"\\e\" and \"../e\" for \"..\\e\": in a 7z, backslashes have
// become slashes by the time a name is reported, whereas the ZIP messages keep them and double
// them.
TEST_F(UnzipTask, TheGuardKeepsEvery7zEntryInsideTheFolder) {
  const struct {
    const char* what;
    SevenZipEntry entry;
    std::string text;
  } cases[] = {
      {"parent",
       {.name = "../e", .data = "x"},
       "El 7z trae un nombre que saldría de la carpeta (../e): no lo descomprimo"},
      {"backslash root",
       {.name = "\\e", .data = "x"},
       "El 7z trae un nombre que saldría de la carpeta (/e): no lo descomprimo"},
      {"backslash parent",
       {.name = "..\\e", .data = "x"},
       "El 7z trae un nombre que saldría de la carpeta (../e): no lo descomprimo"},
      {"absolute link",
       {.name = "l", .link = "/etc"},
       "El 7z trae un enlace que apunta fuera de la carpeta (l): no lo descomprimo"},
      {"climbing link",
       {.name = "l", .link = "../.."},
       "El 7z trae un enlace que apunta fuera de la carpeta (l): no lo descomprimo"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = root_ / fmt::format("s{}.7z", n++);
    // The same arrangement as for ZIP: the entry under test comes second, so first.txt is
    // extracted and after.txt is not.
    write_7z(archive, {{.name = "first.txt", .data = "1"}, c.entry, {.name = "after.txt", .data = "2"}});
    auto result = task_unzip(archive);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.text);
    EXPECT_EQ(listing(root_ / archive.stem()), std::set<std::string>{"first.txt"});
    // From the target folder beside the archive, ../e would end up exactly here.
    EXPECT_FALSE(fs::exists(root_ / "e"));
  }

  const fs::path archive = root_ / "bien.7z";
  // An archive that has to be accepted: a folder entry, a \".\" inside a path that simply drops
  // out, a name outside ASCII, and a link to its neighbour.
  write_7z(archive, {{.name = "d", .folder = true},
                     {.name = "d/./ñandú.txt", .data = std::string(70000, 'a')},
                     {.name = "d/l", .link = "ñandú.txt"}});
  auto result = task_unzip(archive);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_all(root_ / "bien/d/ñandú.txt"), std::string(70000, 'a'));
  // The link's text is kept as the archive has it and is not turned into an absolute path.
  EXPECT_EQ(fs::read_symlink(root_ / "bien/d/l"), "ñandú.txt");
  // stat follows links, but this path is the regular file itself; its time must be the one
  // write_7z put in the entry, not the moment of extraction.
  struct stat info {};
  ASSERT_EQ(::stat((root_ / "bien/d/ñandú.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1600000000);

  // Nothing was written under this name, so the answer is the missing-file message with the full
  // path.
  auto missing = task_unzip(root_ / "falta.7z");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("No existe el archivo {}", (root_ / "falta.7z").string()));
}

TEST_F(UnzipTask, FoldersMarkedOnlyByTheirMsDosAttributeAreFolders) {
  // The directory bit of the MS-DOS attributes, in the low byte of the external attributes. The
  // names below lack the closing slash that usually marks a folder, so this bit is the only sign.
  // Were Carpeta taken for an empty file, Carpeta/a.txt could not be created under it.
  constexpr std::uint32_t kDosFolder = 0x10;
  const fs::path archive =
      write("viejo.zip", build_zip({
                             {.name = "Carpeta", .method = 0, .made_by = 20, .external = kDosFolder},
                             {.name = "Carpeta/a.txt", .data = "a"},
                             {.name = "Carpeta/Sub", .method = 0, .external = kDosFolder},
                             {.name = "Carpeta/Sub/b.txt", .data = "b"},
                             {.name = "Vacia", .method = 0, .external = kDosFolder},
                         }));
  auto result = task_unzip(archive);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::is_directory(root_ / "viejo/Carpeta/Sub"));
  // Vacia has no children, so no file's path could have caused it to be made as a folder; that
  // comes from its own entry.
  EXPECT_TRUE(fs::is_directory(root_ / "viejo/Vacia"));
  EXPECT_EQ(read_all(root_ / "viejo/Carpeta/Sub/b.txt"), "b");
  EXPECT_EQ(listing(root_ / "viejo"),
            (std::set<std::string>{"Carpeta", "Carpeta/a.txt", "Carpeta/Sub", "Carpeta/Sub/b.txt", "Vacia"}));
}

// An archive whose entries lie apart: `gap` bytes after each entry's data,
// entries found only through the directory's offsets.
std::string spaced_zip(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& gap,
                       bool descriptors) {
  // The entries and the central directory grow side by side, because each directory record needs
  // the offset of an entry that has just been placed. The directory is appended once all entries
  // are in.
  std::string out;
  std::string directory;
  for (const auto& [name, data] : entries) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto size = static_cast<std::uint32_t>(data.size());
    // Taken before the local header is written, so it points at the header's first byte, as the
    // directory requires.
    const auto offset = static_cast<std::uint32_t>(out.size());
    // Flag bit 3 says that the checksum and sizes come in a descriptor after the data, so the
    // local header holds zeros for them.
    const std::uint16_t flags = descriptors ? 0x08 : 0;
    testing::put_zip_header(out, false,
                            {.name = name,
                             .flags = flags,
                             .method = 0,
                             .crc = descriptors ? 0 : crc,
                             .compressed = descriptors ? 0 : size,
                             .size = descriptors ? 0 : size});
    out += data;
    if (descriptors) {
      // The descriptor is its signature, the checksum, the packed size and the real size. The last
      // two are equal because the data is stored uncompressed.
      testing::put32(out, 0x08074b50);
      testing::put32(out, crc);
      testing::put32(out, size);
      testing::put32(out, size);
    }
    out += gap;
    // The directory record carries the true values even when the local header has zeros, so a
    // reader that goes by the directory knows each size without looking for a descriptor.
    testing::put_zip_header(
        directory, true,
        {.name = name, .flags = flags, .method = 0, .crc = crc, .compressed = size, .size = size, .offset = offset});
  }
  // A second gap in a row, so the directory does not begin where the last entry's own gap ends.
  // Its offset is measured after this.
  out += gap;
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  testing::put_zip_end(out, entries.size(), directory.size(), directory_offset);
  return out;
}

// A reader that expects each entry right after the one before would meet the gap instead. The
// look-alike gap starts with the signature of a local header, so searching for signatures would
// find a false entry as well.
TEST_F(UnzipTask, EntriesApartFromEachOtherAreFoundThroughTheDirectory) {
  const struct {
    const char* what;
    std::string gap;
    bool descriptors;
  } cases[] = {
      {"zeros", std::string(16, '\0'), false},
      {"a signature look-alike", "PK\x03\x04PADDING", false},
      {"after data descriptors", std::string(7, '\0'), true},
  };
  int n = 0;
  // The second entry is the telling one, since a gap lies before it; d/b.txt also needs a folder
  // that has no entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = write(fmt::format("hueco{}.zip", n++),
                                   spaced_zip({{"a.txt", "alfa"}, {"d/b.txt", "beta"}}, c.gap, c.descriptors));
    auto result = task_unzip(archive);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_all(*result / "a.txt"), "alfa");
    EXPECT_EQ(read_all(*result / "d/b.txt"), "beta");
  }
}

// A one-file 7z archive whose single coder has the given id, its data
// packed as given: the archive shape every 7z reader opens.
std::string seven_zip_with_coder(const std::string& coder, const std::string& packed, const std::string& data) {
  // The leading bit of the first byte announces a second byte, and the remaining bits hold the
  // high part of the value. The 300 bytes of the test's data are 0x12C and become 0x81 0x2C.
  const auto number = [](std::uint64_t v) {
    // Small values only: one byte below 0x80, two below 0x4000.
    std::string out;
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
    } else {
      out.push_back(static_cast<char>(0x80 | (v >> 8)));
      out.push_back(static_cast<char>(v & 0xFF));
    }
    return out;
  };
  const auto crc_of = [](const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  };
  // The literals contain zero bytes, so each one is given its length; without it the string would
  // end at the first zero.
  std::string header = std::string("\x01\x04\x06\x00\x01\x09", 6) + number(packed.size()) + '\0';
  // The byte before the coder's id is the length of the id: 4 for the Zstandard id, 1 for the
  // others in the test. The size that follows is that of the unpacked data.
  header += std::string("\x07\x0b\x01\x00\x01", 5) + static_cast<char>(coder.size()) + coder + '\x0c' +
            number(data.size()) + '\0';
  header += std::string("\x08\x0a\x01", 3);
  // This checksum covers the data after unpacking, which for Zstandard differs from the packed
  // bytes.
  testing::put32(header, crc_of(data));
  header += std::string("\x00\x00", 2);
  // One flag byte, four letters of two bytes each and a two-byte terminator make 11 bytes. Each
  // letter is followed by its zero byte because the order is little-endian.
  const std::string names = std::string("\0d\0a\0t\0o\0\0\0", 11);  // external flag, then "dato" in UTF-16
  header += std::string("\x05\x01\x11", 3) + number(names.size()) + names + std::string("\x00\x00", 2);
  std::string start;
  // The header's position is a 64-bit offset, written as two 32-bit halves with the low one first.
  // The header follows the packed data directly, so the offset equals the packed size. The
  // header's own length is written the same way.
  testing::put32(start, static_cast<std::uint32_t>(packed.size()));
  testing::put32(start, 0);
  testing::put32(start, static_cast<std::uint32_t>(header.size()));
  testing::put32(start, 0);
  testing::put32(start, crc_of(header));
  std::string out("7z\xbc\xaf\x27\x1c\x00\x04", 8);
  // The checksums nest, which fixes the order of work: the header must be finished before its
  // checksum goes into start, and start must be finished before this one is taken.
  testing::put32(out, crc_of(start));
  return out + start + packed + header;
}

TEST_F(UnzipTask, A7zCoderTheReaderLacksIsNamedInSpanish) {
  const std::string data(300, 'x');
  // For the ARM64, RISC-V and unknown ids the packed bytes are just the plain data: the coder's id
  // alone decides the refusal, so they need not be valid for it. The copy id is built with a count
  // because a literal \"\\0\" would give an empty string.
  const struct {
    const char* what;
    std::string coder;
    std::string packed;
    std::string text;  // empty: extracted
  } cases[] = {
      {"copy", std::string(1, '\0'), data, ""},
      {"zstd", "\x04\xF7\x11\x01", testing::zstd_compress(data),
       "Este 7z usa el método Zstandard, que todavía no sé descomprimir"},
      {"arm64", "\x0a", data, "Este 7z usa el método ARM64, que todavía no sé descomprimir"},
      {"risc-v", "\x0b", data, "Este 7z usa el método RISC-V, que todavía no sé descomprimir"},
      {"unknown", "\x7e", data, "Este 7z usa un método que no conozco (código 7e): no lo puedo descomprimir"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = write(fmt::format("m{}.7z", n++), seven_zip_with_coder(c.coder, c.packed, data));
    auto result = task_unzip(archive);
    if (c.text.empty()) {
      ASSERT_TRUE(result) << result.error();
      // The name dato comes from the header that seven_zip_with_coder writes.
      EXPECT_EQ(read_all(*result / "dato"), data);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.text);
    }
  }
}

TEST_F(UnzipTask, ArchivesItCannotReadAreRefusedInSpanish) {
  std::string data;
  // The unsigned product wraps at 32 bits, so the digits look irregular yet are the same on each
  // run: 00000000 for 0, 9e3779b1 for 1. The 3000 rounds of eight digits make 24,000 bytes.
  for (unsigned i = 0; i < 3000; ++i) data += fmt::format("{:08x}", i * 2654435761u);
  write_7z(root_ / "entero.7z", {{.name = "dato.txt", .data = data}});
  const std::string whole = read_all(root_ / "entero.7z");
  write("dato.txt", data);
  // The first form encrypts the content and leaves the file names readable; -mhe=on encrypts the
  // archive's header too. Both must lead to the same password message.
  for (const char* switches : {"-pclave", "-pclave -mhe=on"}) {
    // The length of the switches tells the two archives apart: 7 characters give cifrado7.7z and
    // 15 give cifrado15.7z.
    const std::string command = fmt::format("cd '{}' && 7z a -t7z {} 'cifrado{}.7z' dato.txt >/dev/null",
                                            root_.string(), switches, std::string_view(switches).size());
    // These archives come from the 7z command, which has to be installed; the test stops here if
    // it fails.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  const std::string damaged = "El 7z está dañado o incompleto";
  const std::string not_7z = "No es un archivo 7z, o está dañado";
  // Input without the 7z signature, empty input included, is called no 7z at all. With the
  // signature present the archive counts as damaged, as when only the first half is kept: a 7z has
  // its header at the end, so the cut removes it. The PPMd case holds plain text, since the method
  // number is enough for the refusal.
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"texto.7z", "no soy un 7z", not_7z},
      {"vacio.7z", "", not_7z},
      {"firma.7z", std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + std::string(40, 'b'), damaged},
      {"corto.7z", whole.substr(0, whole.size() / 2), damaged},
      {"cifrado7.7z", read_all(root_ / "cifrado7.7z"), "El archivo está protegido con contraseña: no lo puedo abrir"},
      {"cifrado15.7z", read_all(root_ / "cifrado15.7z"), "El archivo está protegido con contraseña: no lo puedo abrir"},
      {"ppmd.zip", build_zip({{.name = "a.txt", .data = "abc", .method = 98}}),
       "Este ZIP usa el método PPMd (98), que todavía no sé descomprimir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The prefix keeps these copies from overwriting the archives already made under the same
    // names, such as cifrado7.7z.
    auto result = task_unzip(write(fmt::format("r-{}", c.name), c.bytes));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.text);
  }
}

TEST_F(UnzipTask, BranchFiltersTheReaderHasAreExtracted) {
  // Text full of byte patterns the branch filters rewrite.
  std::string data;
  // Each round adds eight hex digits and six raw bytes, so the file has 56,000 bytes.
  for (unsigned i = 0; i < 4000; ++i) data += fmt::format("{:08x}\x48\x8b\xe8\x4b\x94\x12", i * 2654435761u);
  write("dato.bin", data);
  for (const char* filter : {"PPC", "SPARC", "ARM", "ARMT", "IA64", "BCJ", "Delta:4"}) {
    SCOPED_TRACE(filter);
    // Four characters keep the names distinct, ARM and ARMT included, and cut the colon out of
    // \"Delta:4\", which becomes fDelt.7z.
    const std::string name = fmt::format("f{}.7z", std::string(filter).substr(0, 4));
    const std::string command =
        fmt::format("cd '{}' && 7z a -t7z -mf={} '{}' dato.bin >/dev/null", root_.string(), filter, name);
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto result = task_unzip(root_ / name);
    ASSERT_TRUE(result) << result.error();
    // A branch filter rewrites bytes before compression, so equal content shows that the reader
    // has undone it.
    EXPECT_EQ(read_all(*result / "dato.bin"), data);
  }
}

TEST_F(UnzipTask, AnExtractionLeavesTheDiskItsMarginOrStopsAndRemovesWhatItWrote) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kGiB = kKiB * kKiB * kKiB;
  // The margin is 5 % of the disk but at most 1 GiB: 100 GiB would give 5 GiB and is capped, while
  // 10 GiB gives half a GiB.
  EXPECT_EQ(unzip_disk_margin(100 * kGiB), kGiB);
  EXPECT_EQ(unzip_disk_margin(10 * kGiB), kGiB / 2);

  // Two files of this size make 200 KiB to write. With 300 KiB above the margin both fit; with 150
  // KiB the first leaves only 50 KiB and the second cannot go in.
  const std::string block(100 * kKiB, 'z');
  const std::string zip = build_zip({{.name = "a.bin", .data = block}, {.name = "d/b.bin", .data = block}});
  const struct {
    const char* what;
    bool seven_zip;
    std::uint64_t free_before, total;  // free_before: when the extraction starts
    bool fits;
  } cases[] = {
      {"room above 1 GiB", false, kGiB + 300 * kKiB, 100 * kGiB, true},
      {"the second file would cut into 1 GiB", false, kGiB + 150 * kKiB, 100 * kGiB, false},
      {"5 % of a small disk", false, kGiB / 2 + 300 * kKiB, 10 * kGiB, true},
      {"the first file already would", false, 50 * kKiB, 1 * kGiB, false},
      {"7z, room", true, kGiB + 300 * kKiB, 100 * kGiB, true},
      {"7z, no room", true, kGiB + 150 * kKiB, 100 * kGiB, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = root_ / fmt::format("lleno{}.{}", n++, c.seven_zip ? "7z" : "zip");
    if (c.seven_zip) {
      write_7z(archive, {{.name = "a.bin", .data = block}, {.name = "d/b.bin", .data = block}});
    } else {
      write(archive.filename().string(), zip);
    }
    const fs::path target = root_ / archive.stem();
    // The disk as the extraction sees it: what it wrote is gone from the free space.
    const DiskSpaceProbe probe = [&](int) -> std::optional<DiskSpace> {
      // Counted afresh at each call, so the free space shrinks as files appear. The walk needs the
      // target folder to exist when the probe is called.
      std::uint64_t written = 0;
      for (const auto& item : fs::recursive_directory_iterator(target)) {
        if (item.is_regular_file()) written += item.file_size();
      }
      // The smaller of the two is subtracted because the values are unsigned and would wrap below
      // zero.
      return DiskSpace{c.free_before - std::min(written, c.free_before), c.total};
    };
    auto result = task_unzip(archive, probe);
    if (c.fits) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_all(target / "d/b.bin"), block);
    } else {
      ASSERT_FALSE(result);
      // The message states the margin of the disk in question. On the 1 GiB disk 5 % is 51.2 MiB,
      // shown as 51 MB; the other refused cases have the full 1 GiB.
      EXPECT_EQ(result.error(),
                fmt::format("No hay lugar para descomprimirlo: el disco quedaría con menos de {} libres. Borré lo "
                            "que había sacado",
                            c.total == 1 * kGiB ? "51 MB" : "1 GB"));
      // Running out of room removes the whole folder with the files already extracted, unlike a
      // refused name, which leaves the earlier entries in place.
      EXPECT_FALSE(fs::exists(target));
    }
  }
  // A disk that cannot tell its free space does not stop the extraction.
  auto blind = task_unzip(root_ / "lleno0.zip", [](int) { return std::optional<DiskSpace>(); });
  ASSERT_TRUE(blind) << blind.error();
  EXPECT_EQ(read_all(*blind / "a.bin"), block);
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, so the task has
// to notice the file's type without such a wait.
TEST_F(UnzipTask, AFifoUnderAnArchivesNameIsRefusedAtOnceAndMakesNoFolder) {
  for (const char* name : {"tubo.7z", "tubo.zip"}) {
    SCOPED_TRACE(name);
    const fs::path fifo = root_ / name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Run on another thread so that a blocked open shows up as a failed expectation after ten
    // seconds and does not hang the test.
    auto answer = std::async(std::launch::async, [&] { return task_unzip(fifo); });
    const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the task waited for a writer";
    // Without this a blocked task would never end, and get() below would wait with it.
    if (!answered) {
      // A writer that closes at once ends the reader's wait.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), fmt::format("No pude abrir {}: no es un archivo común", fifo.string()));
    // Here the check comes before the folder is made, whereas an unsupported extension leaves an
    // empty folder behind.
    EXPECT_FALSE(fs::exists(root_ / "tubo"));
    fs::remove(fifo);
  }
}

TEST_F(UnzipTask, AnArchiveOfTooManyEntriesOrTooFewFreeFilesStopsAndRemovesWhatItWrote) {
  // Like the margin in bytes, this is 5 % with a ceiling: 10,000,000 files would give 500,000 and
  // are capped at 100,000, while 1,000,000 give 50,000.
  EXPECT_EQ(unzip_files_margin(10'000'000), 100'000u);
  EXPECT_EQ(unzip_files_margin(1'000'000), 50'000u);

  // 60 empty files, the way an archive meant to use up the disk's files is.
  std::vector<ZipFixtureEntry> zip_entries;
  std::vector<SevenZipEntry> seven_entries;
  // The files are spread over d0, d1 and d2, which have no entries of their own, so 60 entries end
  // up as 63 items on disk.
  for (int i = 0; i < 60; ++i) {
    zip_entries.push_back({.name = fmt::format("d{}/f{:03}", i % 3, i)});
    seven_entries.push_back({.name = fmt::format("d{}/f{:03}", i % 3, i)});
  }
  const std::string zip = build_zip(zip_entries);
  // So many free bytes that the margin in bytes cannot be what stops these cases.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 50;
  const std::string too_many =
      "El comprimido tiene más de 50 archivos y carpetas: no lo descomprimo. Borré lo que había sacado";
  const std::string no_files(kTooFewFreeFilesText);
  const struct {
    const char* what;
    bool seven_zip;
    // The limit itself is still allowed, so 60 entries pass with 60. The three folders made along
    // the way are not counted, or the 63 items would exceed it.
    std::uint64_t max_entries;
    // From 200 free files 63 are used and 137 remain, well above the margin of 50. From 90 only 27
    // would remain, so the extraction stops on the way.
    std::uint64_t free_files;  // when the extraction starts, of 1,000 (margin 50)
    std::string refusal;       // empty: it fits
  } cases[] = {
      {"zip, room", false, 60, 200, ""},
      {"zip, over the entries", false, 50, 200, too_many},
      {"zip, too few free files", false, 60, 90, no_files},
      {"7z, room", true, 60, 200, ""},
      {"7z, over the entries", true, 50, 200, too_many},
      {"7z, too few free files", true, 60, 90, no_files},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = root_ / fmt::format("muchos{}.{}", n++, c.seven_zip ? "7z" : "zip");
    if (c.seven_zip) {
      write_7z(archive, seven_entries);
    } else {
      write(archive.filename().string(), zip);
    }
    const fs::path target = root_ / archive.stem();
    // The disk as the extraction sees it: what it made is gone from the free files.
    const DiskSpaceProbe probe = [&](int) -> std::optional<DiskSpace> {
      // Counts files and folders alike, since each takes one of the disk's free files.
      const auto made = static_cast<std::uint64_t>(
          std::distance(fs::recursive_directory_iterator(target), fs::recursive_directory_iterator()));
      return DiskSpace{kHuge, kHuge, c.free_files - std::min(made, c.free_files), 1000};
    };
    auto result = task_unzip(archive, probe, {.max_entries = c.max_entries});
    if (c.refusal.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(listing(target).size(), 63u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.refusal);
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

TEST_F(UnzipTask, EncryptedEntriesFailWithTheReadersText) {
  write("secreto.txt", "secreto");
  // ZIP encryption covers the entries' data and not their names, so the archive opens normally and
  // the refusal arises from the entry.
  const std::string command =
      fmt::format("cd '{}' && 7z a -tzip -pclave -mem=AES256 cifrado.zip secreto.txt >/dev/null", root_.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto result = task_unzip(root_ / "cifrado.zip");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Este ZIP tiene archivos protegidos con contraseña: no los puedo abrir");
  // The folder was already made and stays, with nothing from the protected entry in it.
  EXPECT_TRUE(fs::is_empty(root_ / "cifrado"));
}

// The other user's trap in a folder both share: a drop folder of theirs
// holds an archive named after a folder of the user's home; as soon as the
// extraction has begun (its first look at the disk) they swap the drop
// folder for a link to the user's home. The extraction then stops for its
// size or for room, and removes what it made: that folder and nothing else,
// whatever the path now leads to, and says why it stopped.
TEST(UnzipSwappedFolder, AStoppedExtractionRemovesOnlyTheFolderItMade) {
  testing::TempHome t;
  // The other user reaches the shared folder.
  for (const fs::path& folder : {t.root(), t.root() / "home", t.home()}) ::chmod(folder.c_str(), 0755);
  // Renaming a folder takes write permission on the folder that holds it, so this one is opened to
  // everybody next.
  const fs::path shared = t.folder("home/ana/compartida");
  ::chmod(shared.c_str(), 0777);

  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kGiB = kKiB * kKiB * kKiB;
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 50;
  const std::string block(100 * kKiB, 'z');
  const std::vector<ZipFixtureEntry> two_blocks{{.name = "a.bin", .data = block}, {.name = "d/b.bin", .data = block}};
  const std::vector<SevenZipEntry> two_blocks_7z{{.name = "a.bin", .data = block}, {.name = "d/b.bin", .data = block}};
  std::vector<ZipFixtureEntry> many;
  std::vector<SevenZipEntry> many_7z;
  for (int i = 0; i < 20; ++i) {
    many.push_back({.name = fmt::format("d{}/f{:02}", i % 2, i), .data = "x"});
    many_7z.push_back({.name = fmt::format("d{}/f{:02}", i % 2, i), .data = "x"});
  }
  // The disk as each case has it, by the extraction's look at it (1, 2, ...).
  const auto roomy = [](int) { return DiskSpace{kHuge, kHuge, 0, 0}; };
  // These disks answer by the number of the look and do not measure the target as the earlier
  // probes do, because after the swap the archive's path leads into the home.
  const auto bytes_run_out = [](int look) {
    // 150 KiB above the margin for the first file, none left at the next look.
    return DiskSpace{look <= 2 ? kGiB + 150 * kKiB : kGiB, 100 * kGiB, 0, 0};
  };
  const auto files_run_out = [](int look) {
    // Of 1,000 files, margin 50: ten more at first, then none.
    return DiskSpace{kHuge, kHuge, look == 1 ? 61u : 50u, 1000};
  };
  const std::string no_room =
      "No hay lugar para descomprimirlo: el disco quedaría con menos de 1 GB libres. Borré lo que había sacado";
  const std::string no_files(kTooFewFreeFilesText);
  const struct {
    const char* what;
    bool seven_zip;
    std::vector<ZipFixtureEntry> zip;
    std::vector<SevenZipEntry> seven;
    std::function<DiskSpace(int)> disk;
    // Set: task_unzip alone with this limit on its entries (the task's own
    // limit takes an archive too large to build here); else the file task.
    std::optional<std::uint64_t> max_entries;
    std::string refusal;
  } cases[] = {
      {"7z over its entries",
       true,
       {},
       many_7z,
       roomy,
       5,
       "El comprimido tiene más de 5 archivos y carpetas: no lo descomprimo. Borré lo que había sacado"},
      {"zip, no room", false, two_blocks, {}, bytes_run_out, std::nullopt, no_room},
      {"7z, no room", true, {}, two_blocks_7z, bytes_run_out, std::nullopt, no_room},
      {"zip, too few free files", false, many, {}, files_run_out, std::nullopt, no_files},
      {"7z, too few free files", true, {}, many_7z, files_run_out, std::nullopt, no_files},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The extraction's folder is Documents inside the drop folder. Once the drop folder is a link
    // to the home, that same path means this Documents, so a removal by path would take this note
    // with it.
    t.file("home/ana/Documents/nota.txt", "mía");
    const std::string drop_name = fmt::format("drop{}", n++);
    const fs::path drop = t.folder("home/ana/compartida/" + drop_name);
    // Giving a folder to another user takes root rights, so the test has to run with them.
    ASSERT_EQ(::chown(drop.c_str(), testing::kOtherUid, testing::kOtherGid), 0);
    const fs::path archive = drop / (c.seven_zip ? "Documents.7z" : "Documents.zip");
    if (c.seven_zip) {
      write_7z(archive, c.seven);
    } else {
      std::ofstream(archive, std::ios::binary) << build_zip(c.zip);
    }
    const fs::path moved = shared / (drop_name + ".old");
    int looks = 0;
    bool swapped = false;
    const DiskSpaceProbe probe = [&](int) -> std::optional<DiskSpace> {
      // The swap happens once, at the first look, when the target folder is already made but the
      // extraction is not finished.
      if (++looks == 1) {
        swapped = testing::as_other_user([&] {
          // The rename has to come first, since it frees the name that the link then takes.
          return ::rename(drop.c_str(), moved.c_str()) == 0 && ::symlink(t.home().c_str(), drop.c_str()) == 0;
        });
      }
      return c.disk(looks);
    };
    // The path without its home part, which is how the file task receives it.
    const std::string given = fmt::format("compartida/{}/{}", drop_name, archive.filename().string());
    std::string answer;
    if (c.max_entries) {
      auto result = task_unzip(archive, probe, {.max_entries = *c.max_entries},
                               [&t](const fs::path& input) { return open_guarded_input(t.app(), input); });
      // On success the answer is a path, which matches no refusal text, so one comparison covers
      // both outcomes.
      answer = result ? result->string() : result.error();
    } else {
      // The file task takes its probe from the platform, so this case's probe is put there before
      // the call.
      t.app().platform().disk_space_of = probe;
      auto result = invoke_file_task(t.app(), "unzip", {given}, std::nullopt);
      answer = result ? result->front() : result.error();
    }
    EXPECT_TRUE(swapped) << "the other user swapped the folder";
    EXPECT_EQ(answer, c.refusal);
    EXPECT_EQ(testing::read_all(t.home() / "Documents" / "nota.txt"), "mía") << "the user's folder stays";
    // listing throws on a folder that is gone; the marker turns that into a readable mismatch.
    const auto held = [](const fs::path& folder) {
      return fs::is_directory(folder) ? listing(folder) : std::set<std::string>{"(gone)"};
    };
    EXPECT_EQ(held(t.home() / "Documents"), std::set<std::string>{"nota.txt"});
    // What the extraction made went; the archive beside it stays.
    EXPECT_EQ(held(moved), std::set<std::string>{archive.filename().string()});
  }
}

// An archive reached through a link of the user's own is named and typed
// after the link (the name the user gave it), whatever its target is
// called; the target is what is read.
TEST(UnzipThroughOwnLink, TheFolderAndTheFormatComeFromThePathGiven) {
  testing::TempHome t;
  const std::string zip = build_zip({{.name = "dentro.txt", .data = "hola"}});
  const fs::path docs = t.folder("home/ana/Documents");
  // The file's name has no extension, so the format can come only from the link.
  t.file("home/ana/Documents/9f3ab2c1", zip);
  t.file("home/ana/Documents/otro.zip", zip);
  t.file("home/ana/datos/arch.zip", zip);
  // A 7z under another extension, which only the link copia.7z presents as a 7z.
  write_7z(docs / "bajado.bin", {{.name = "dentro.txt", .data = "hola"}});
  // RESPALDO differs from respaldo by case alone and gets a folder of its own. The last two links
  // lead to a readable ZIP and are refused all the same, because the link's extension decides.
  const struct {
    const char* link;  // in Documents
    const char* target;
    std::string folder;  // in Documents; empty: refused
    std::string refusal;
  } cases[] = {
      {"fotos.zip", "9f3ab2c1", "fotos", ""},
      {"respaldo.zip", "otro.zip", "respaldo", ""},
      {"copia.7z", "bajado.bin", "copia", ""},
      {"enlace.zip", "../datos/arch.zip", "enlace", ""},
      {"RESPALDO.ZIP", "9f3ab2c1", "RESPALDO", ""},
      {"sinextension", "otro.zip", "", "Todavía no sé descomprimir . (sí .zip y .7z)"},
      {"datos.rar", "otro.zip", "", "Todavía no sé descomprimir .rar (sí .zip y .7z)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // A relative target is stored as written and resolved from the link's folder, so
    // ../datos/arch.zip means datos in the home.
    fs::create_symlink(c.target, docs / c.link);
    // The path names the folder Documentos, although on disk it is Documents; the answer has to
    // lie in the real one.
    const auto answer = invoke_file_task(t.app(), "unzip", {fmt::format("Documentos/{}", c.link)}, std::nullopt);
    if (c.folder.empty()) {
      // The marker makes an unexpected success fail the comparison with a clear text.
      EXPECT_EQ(answer ? std::string("(extracted)") : answer.error(), c.refusal);
      continue;
    }
    EXPECT_TRUE(answer) << answer.error();
    // Skips only this case, so the remaining links are still tried.
    if (!answer) continue;
    EXPECT_EQ(*answer, std::vector<std::string>{(docs / c.folder).string()});
    EXPECT_EQ(testing::read_all(docs / c.folder / "dentro.txt"), "hola");
  }
  // The folders that would appear if a target's name were used. The first has a 2 because the file
  // 9f3ab2c1 already holds the plain name.
  for (const char* never : {"9f3ab2c1 2", "otro", "bajado", "arch"}) EXPECT_FALSE(fs::exists(docs / never)) << never;
}

}  // namespace
}  // namespace velko
