/*
 * Exercises ZipArchive from opening to reading, mostly on archives built in memory with build_zip
 * or build_raw_zip. A malformed or overlapping directory is refused on opening, while trouble
 * inside one entry shows only when that entry is checked, read or streamed. The tests therefore
 * assert that opening worked before they look at an entry's error. Errors are compared by kind, by
 * their exact user-facing text, or by both.
 */
#include "common/zip/zip_reader.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/zip/zip_fixture.hpp"
#include "support/crafted_files.hpp"

namespace velko {
namespace {

using testing::build_zip;
using testing::ZipFixtureEntry;

TEST(ZipReader, ReadsStoredAndDeflatedEntriesWithTheirDirectoryFields) {
  const std::string big(100000, 'x');
  auto archive = ZipArchive::from_memory(build_zip({
      {.name = "a.txt", .data = "hola", .method = 0},
      {.name = "dir/", .data = "", .method = 0},
      {.name = "dir/big.xml", .data = big, .method = 8},
      {.name = "empty.bin", .data = "", .method = 8},
  }));
  ASSERT_TRUE(archive) << archive.error().text;
  ASSERT_EQ(archive->entries().size(), 4u);
  const ZipEntry& third = archive->entries()[2];
  EXPECT_EQ(third.name, "dir/big.xml");
  EXPECT_EQ(third.method, zip_method::deflate);
  // The directory records the size before compression. The next check needs data that shrink,
  // which is why the entry is one letter repeated 100,000 times.
  EXPECT_EQ(third.uncompressed_size, big.size());
  EXPECT_LT(third.compressed_size, big.size());
  EXPECT_EQ(third.modified_date, testing::kFixtureDosDate);
  EXPECT_TRUE(archive->entries()[1].is_directory());
  EXPECT_EQ(archive->read_entry("a.txt").value(), "hola");
  EXPECT_EQ(archive->read_entry("dir/big.xml").value(), big);
  EXPECT_EQ(archive->read_entry("empty.bin").value(), "");
  EXPECT_EQ(archive->read_entry(std::size_t{0}).value(), "hola");
  // find gives the position in directory order and respects case, so DIR/ does not match dir/.
  EXPECT_EQ(archive->find("dir/big.xml"), std::optional<std::size_t>(2));
  EXPECT_EQ(archive->find("DIR/big.xml"), std::nullopt);
}

TEST(ZipReader, DecodesNamesAsUtf8WhenFlaggedElseAsCodePage437) {
  // Flag 0x800 marks a name as UTF-8. The first two names differ in bytes but decode to the same
  // text, and the archive still opens with both entries, so a decoded name need not be unique; the
  // index tells them apart.
  auto archive = ZipArchive::from_memory(build_zip({
      {.name = "ni\xA4o.txt", .data = "a", .method = 0},                      // CP437 ñ
      {.name = "ni\xC3\xB1o.txt", .data = "b", .method = 0, .flags = 0x800},  // UTF-8 ñ
      {.name = "\x80\xE1\xFB.txt", .data = "c", .method = 0},                 // Ç ß √
  }));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entries()[0].name, "niño.txt");
  EXPECT_EQ(archive->entries()[1].name, "niño.txt");
  EXPECT_EQ(archive->entries()[2].name, "Çß√.txt");
}

TEST(ZipReader, FindsTheArchiveBehindLeadingBytes) {
  // The fixture counts its offsets from the end of the prefix, as if the archive began at byte 0.
  // The reader has to work out the 777-byte shift before it can reach the entry.
  auto archive = ZipArchive::from_memory(build_zip({{.name = "x", .data = "data"}}, std::string(777, 'S')));
  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(archive->read_entry("x").value(), "data");
}

TEST(ZipReader, RefusesDamagedArchivesAndEntriesWithTheirErrors) {
  const std::string good = build_zip({{.name = "doc.xml", .data = std::string(5000, 'a')}});
  struct Case {
    std::string label;
    std::string bytes;
    ZipError::Kind kind;
  };
  // The end record takes the last 22 bytes. The truncated case cuts 30 bytes and puts those 22
  // back, so the directory lacks its last 8 bytes while the end record still gives its full size.
  const std::vector<Case> archives = {
      {"plain text", "esto no es un zip", ZipError::Kind::invalid_archive},
      {"empty", "", ZipError::Kind::invalid_archive},
      {"truncated directory", good.substr(0, good.size() - 30) + good.substr(good.size() - 22),
       ZipError::Kind::invalid_archive},
  };
  for (const auto& c : archives) {
    auto archive = ZipArchive::from_memory(c.bytes);
    ASSERT_FALSE(archive) << c.label;
    EXPECT_EQ(archive.error().kind, c.kind) << c.label;
    EXPECT_TRUE(archive.error().text.starts_with("El ZIP está dañado: ")) << c.label << ": " << archive.error().text;
  }

  struct EntryCase {
    std::string label;
    ZipFixtureEntry entry;
    ZipError::Kind kind;
    std::string text;
  };
  // declared_size and declared_crc go into both the local and the central header, so the two agree
  // with each other and only the data contradict them. Methods 50, 98 and 99 hold plain stored
  // bytes under that label, so their errors must come from the method number. Flags 0x41 set bit
  // 0, encrypted, and bit 6, strong encryption.
  const std::vector<EntryCase> entries = {
      {"wrong checksum",
       {.name = "e", .data = "abc", .declared_crc = 1},
       ZipError::Kind::io,
       "una entrada no pasa su control de integridad (CRC)"},
      {"data longer than recorded",
       {.name = "e", .data = std::string(4096, 'z'), .declared_size = 10},
       ZipError::Kind::io,
       "los datos de una entrada no tienen el tamaño que dice el ZIP"},
      {"data shorter than recorded",
       {.name = "e", .data = "abc", .declared_size = 10},
       ZipError::Kind::io,
       "los datos de una entrada no tienen el tamaño que dice el ZIP"},
      {"stored data shorter than recorded",
       {.name = "e", .data = "abc", .method = 0, .declared_size = 10},
       ZipError::Kind::io,
       "los datos de una entrada no tienen el tamaño que dice el ZIP"},
      {"encrypted",
       {.name = "e", .data = "abc", .method = 0, .flags = 1},
       ZipError::Kind::unsupported,
       "Este ZIP tiene archivos protegidos con contraseña: no los puedo abrir"},
      {"PPMd",
       {.name = "e", .data = "abc", .method = 98},
       ZipError::Kind::unsupported,
       "Este ZIP usa el método PPMd (98), que todavía no sé descomprimir"},
      {"a method without a name",
       {.name = "e", .data = "abc", .method = 50},
       ZipError::Kind::unsupported,
       "Este ZIP usa un método que no conozco (número 50): no lo puedo descomprimir"},
      {"AES",
       {.name = "e", .data = "abc", .method = 99},
       ZipError::Kind::unsupported,
       "Este ZIP tiene archivos protegidos con contraseña: no los puedo abrir"},
      {"strong encryption",
       {.name = "e", .data = "abc", .method = 0, .flags = 0x41},
       ZipError::Kind::unsupported,
       "Este ZIP tiene archivos protegidos con contraseña: no los puedo abrir"},
  };
  for (const auto& c : entries) {
    auto archive = ZipArchive::from_memory(build_zip({c.entry}));
    ASSERT_TRUE(archive) << c.label;
    auto data = archive->read_entry("e");
    ASSERT_FALSE(data) << c.label;
    EXPECT_EQ(data.error().kind, c.kind) << c.label;
    EXPECT_EQ(data.error().text, c.text) << c.label;
  }

  auto archive = ZipArchive::from_memory(good);
  ASSERT_TRUE(archive);
  // A name that is absent has its own kind, so a caller can tell a missing part from a damaged
  // one.
  EXPECT_EQ(archive->read_entry("missing.xml").error().text, "esa parte no está en el archivo");
  EXPECT_EQ(archive->read_entry("missing.xml").error().kind, ZipError::Kind::not_found);
}

TEST(ZipReader, CapsInflationSoACompressionBombAnswersAnError) {
  // 8 MiB of zeros deflate to a few kilobytes.
  const std::string zeros(8u << 20, '\0');
  auto archive = ZipArchive::from_memory(build_zip({{.name = "bomb.xml", .data = zeros}}));
  ASSERT_TRUE(archive);
  // The cap is 1 MiB against 8 MiB of content. It belongs to this call alone: the read below uses
  // the default and gets the whole entry from the same archive.
  auto capped = archive->read_entry("bomb.xml", 1u << 20);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, ZipError::Kind::too_large);
  EXPECT_EQ(archive->read_entry("bomb.xml").value().size(), zeros.size());

  // A directory that claims more than the default cap is refused before
  // anything is inflated.
  auto claims = ZipArchive::from_memory(build_zip({{.name = "b", .data = "x", .declared_size = 0xFFFFFFF0}}));
  // The claimed size is 4,294,967,280 bytes, just below 0xFFFFFFFF, the value that would send a
  // reader to a ZIP64 field. The real content is one byte, so only the claim can trigger the
  // refusal.
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->read_entry("b").error().kind, ZipError::Kind::too_large);
}

TEST(ZipReader, ChecksEntriesWithoutInflatingThem) {
  auto archive = ZipArchive::from_memory(build_zip({
      {.name = "ok", .data = "abc"},
      {.name = "locked", .data = "abc", .method = 0, .flags = 1},
  }));
  ASSERT_TRUE(archive);
  EXPECT_TRUE(archive->check_entry(0));
  EXPECT_FALSE(archive->check_entry(1));
  // The archive has entries 0 and 1, so index 2 is out of range and must answer an error.
  EXPECT_FALSE(archive->check_entry(2));
}

TEST(ZipReader, TextMustBeUtf8) {
  auto archive = ZipArchive::from_memory(build_zip({{.name = "t", .data = "caf\xE9"}, {.name = "u", .data = "café"}}));
  ASSERT_TRUE(archive);
  // 0xE9 opens a three-byte UTF-8 sequence, but the text ends there. The checksum was computed
  // over these same bytes and matches, so the refusal comes from the text check; read_text does
  // not put in replacement characters.
  EXPECT_EQ(archive->read_text("t").error().text, "stream did not contain valid UTF-8");
  EXPECT_EQ(archive->read_text("u").value(), "café");
}

TEST(ZipReader, OpensFilesAndReportsTheSystemError) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("zip_reader_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "a.zip";
  // The temporary stream is closed at the end of this statement, so the archive is complete on
  // disk before open() reads it.
  std::ofstream(path, std::ios::binary) << build_zip({{.name = "x", .data = "from disk"}});
  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive) << archive.error().text;
  EXPECT_EQ(archive->read_entry("x").value(), "from disk");

  auto missing = ZipArchive::open(dir / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ZipError::Kind::io);
  EXPECT_EQ(missing.error().text, "No existe el archivo o la carpeta (os error 2)");
  std::filesystem::remove_all(dir);
}

// Overlap is found while opening, from where the entries lie, so no entry has to be read first.
TEST(ZipReader, RefusesEntriesWhoseDataOverlap) {
  // Three directory entries, one local header and one body between them.
  const auto body = testing::deflate_repeated("", "x", 5000, "");
  const std::string shared = testing::build_raw_zip({{{"a.xml", "b.xml", "c.xml"}, body}});
  auto archive = ZipArchive::from_memory(shared);
  ASSERT_FALSE(archive.has_value());
  EXPECT_EQ(archive.error().text, "El ZIP está dañado: dos entradas se pisan");
  // The same body written twice, each time behind its own local header, is accepted: equal content
  // is no overlap, shared bytes are.
  const std::string apart = testing::build_raw_zip({{{"a.xml"}, body}, {{"b.xml"}, body}});
  EXPECT_TRUE(ZipArchive::from_memory(apart).has_value());
}

TEST(ZipReader, StreamsAnEntryPieceByPieceWithItsChecks) {
  const auto body = testing::deflate_repeated("inicio ", "0123456789", 400'000, " fin");
  auto archive = ZipArchive::from_memory(testing::build_raw_zip({{{"grande.txt"}, body}}));
  ASSERT_TRUE(archive.has_value());
  std::string joined;
  std::size_t pieces = 0;
  // The callback returns true to go on and false to stop. Each piece is appended at once, since
  // the view does not own its bytes.
  ASSERT_TRUE(archive->stream_entry(0, [&](std::string_view piece) {
    joined.append(piece);
    ++pieces;
    return true;
  }));
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(joined, archive->read_entry(0).value());
  // A stopped read ends without error, a damaged checksum does not.
  EXPECT_TRUE(archive->stream_entry(0, [](std::string_view) { return false; }));
  auto damaged = body;
  // Flipping the lowest bit guarantees a checksum other than the right one. damaged is a copy, so
  // body keeps its own.
  damaged.crc ^= 1;
  auto bad = ZipArchive::from_memory(testing::build_raw_zip({{{"grande.txt"}, damaged}}));
  ASSERT_TRUE(bad.has_value());
  // The callback has to accept every piece here, because the checksum can be judged only once all
  // the data have gone through.
  EXPECT_EQ(bad->stream_entry(0, [](std::string_view) { return true; }).error().text,
            "una entrada no pasa su control de integridad (CRC)");
}

}  // namespace
}  // namespace velko
