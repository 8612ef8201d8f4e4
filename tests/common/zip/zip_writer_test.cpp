/*
 * Checks the Zip writer by reading back what it produced, through the project's own reader and
 * through the unzip and zipinfo programs. A test makes a writer over memory or a descriptor, adds
 * folders and files, finishes it and compares entries or raw bytes. Order matters: begin_file
 * opens an entry, write feeds it, and the next add or finish closes it, so bytes are taken after
 * finish. Contents come from fixed generators and are the same on each run.
 */
#include "common/zip/zip_writer.hpp"

#include <cstdio>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/zip/zip_reader.hpp"

namespace velko {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

std::chrono::system_clock::time_point at(int year, unsigned month, unsigned day, std::chrono::seconds time = 0s) {
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} + time;
}

// The fixed seed restarts the sequence at each call, so a shorter result is a prefix of a longer
// one. The bytes barely compress, which keeps an entry's deflated size close to its plain size.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string out(size, '\0');
  for (auto& ch : out) ch = static_cast<char>(generator());
  return out;
}

// Reads standard output alone, so callers add 2>&1 to see errors too. The status is the raw one
// from pclose: on Linux an exit code of 1 shows as 256.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  const int status = ::pclose(pipe);
  if (status != 0) out += fmt::format("\n[exit status {}]", status);
  return out;
}

TEST(ZipWriter, DosDateTimeIsUtcAndFallsBackOutsideItsYears) {
  constexpr std::uint32_t kEarliest = 0x00210000;  // 1980-01-01 00:00:00
  // Years count from 1980 in seven bits, so 2020 is 40 and 2107, at 127, is the last that fits.
  // Seconds are kept in twos: 7 becomes 3 and 58 becomes 29. Moments outside that span give the
  // earliest date instead of wrapping.
  const struct {
    std::chrono::system_clock::time_point moment;
    std::uint32_t expected;
  } cases[] = {
      {at(2020, 1, 2, 3h + 4min + 7s), (((40u << 9) | (1u << 5) | 2u) << 16) | (3u << 11) | (4u << 5) | 3u},
      {at(1980, 1, 1), kEarliest},
      {at(2107, 12, 31, 23h + 59min + 58s), (((127u << 9) | (12u << 5) | 31u) << 16) | (23u << 11) | (59u << 5) | 29u},
      {at(1979, 12, 31, 23h), kEarliest},
      {at(2108, 1, 1), kEarliest},
      {at(1970, 1, 1), kEarliest},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_date_time(c.moment), c.expected) << std::hex << c.expected;
}

TEST(ZipWriter, WritesFoldersStoredAndFilesDeflatedWithTheirFields) {
  const std::string big = random_bytes(20000) + std::string(200000, 'a');
  const auto moment = at(2024, 5, 6, 7h + 8min + 10s);
  auto writer = ZipWriter::to_memory();
  ASSERT_TRUE(writer) << writer.error();
  // Given without a slash, this must be read back as "Fotos/"; the later folder, which already
  // ends in one, must not gain a second.
  ASSERT_TRUE(writer->add_folder("Fotos", moment));
  ASSERT_TRUE(writer->add_file("Fotos/ñandú.txt", "hola", moment));
  ASSERT_TRUE(writer->begin_file("Fotos/big.bin", moment));
  ASSERT_TRUE(writer->write(std::string_view(big).substr(0, 1000)));
  ASSERT_TRUE(writer->write(std::string_view(big).substr(1000)));
  ASSERT_TRUE(writer->add_folder("Fotos/vacía/", moment));
  ASSERT_TRUE(writer->finish());

  auto archive = ZipArchive::from_memory(writer->bytes());
  ASSERT_TRUE(archive) << archive.error().text;
  const auto& entries = archive->entries();
  ASSERT_EQ(entries.size(), 4u);
  const std::uint32_t dos = dos_date_time(moment);
  // The high half of the attributes is a Unix mode: 0x41ED is a directory with 0755, 0x81A4 a
  // regular file with 0644. The low 0x10 is the DOS directory bit. Only the names outside ASCII
  // carry the UTF-8 flag.
  const struct {
    std::string name;
    std::uint16_t method;
    bool utf8;
    std::uint32_t attributes;
    std::string data;
  } expected[] = {
      {"Fotos/", 0, false, 0x41ED0010u, ""},
      {"Fotos/ñandú.txt", 8, true, 0x81A40000u, "hola"},
      {"Fotos/big.bin", 8, false, 0x81A40000u, big},
      {"Fotos/vacía/", 0, true, 0x41ED0010u, ""},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].method, expected[i].method);
    EXPECT_EQ((entries[i].flags & 0x800) != 0, expected[i].utf8);
    EXPECT_EQ(entries[i].flags & 0x1, 0);
    EXPECT_EQ(entries[i].external_attributes, expected[i].attributes);
    EXPECT_EQ(entries[i].made_by >> 8, 0) << "host MS-DOS";
    EXPECT_EQ(entries[i].modified_date, dos >> 16);
    EXPECT_EQ(entries[i].modified_time, dos & 0xFFFF);
    EXPECT_EQ(archive->read_entry(i).value(), expected[i].data);
  }
  EXPECT_LT(entries[2].compressed_size, big.size());
}

TEST(ZipWriter, WritesToADescriptorThatUnzipAndZipinfoAccept) {
  const auto path = std::filesystem::temp_directory_path() / fmt::format("zip-writer-{}.zip", ::getpid());
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    // The writer has its own block so that it is gone before ::close; its last bytes need the
    // descriptor open.
    auto writer = ZipWriter::to_descriptor(fd);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->add_folder("Fotos"));
    ASSERT_TRUE(writer->add_file("Fotos/ñandú.txt", random_bytes(300000)));
    // The destructor finishes the archive.
  }
  ::close(fd);
  EXPECT_TRUE(ZipArchive::open(path).has_value());
  const std::string tested = run(fmt::format("unzip -t '{}' 2>&1", path.string()));
  EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
  const std::string info = run(fmt::format("zipinfo -v '{}' 2>&1", path.string()));
  EXPECT_NE(info.find("MS-DOS, OS/2 or NT FAT"), std::string::npos) << info;
  // zipinfo prints these attributes without their lowest byte: 0x81A40000 shows as 81A400 and
  // 0x41ED0010 as 41ED00.
  EXPECT_NE(info.find("81A400 hex"), std::string::npos) << info;
  EXPECT_NE(info.find("41ED00 hex"), std::string::npos) << info;
  EXPECT_EQ(info.find("Zip64"), std::string::npos) << info;
  std::filesystem::remove(path);
}

TEST(ZipWriter, RefusesWhatWouldNeedZip64AndStillFinishesTheArchive) {
  const std::string block = random_bytes(5000);
  // Lowered limits let small blocks reach them. With 12000 bytes an entry, b.bin takes 5000 and
  // 10000, and the third write, which would make 15000, is refused. With two entries, all five
  // writes pass and c.bin is refused.
  const struct {
    const char* what;
    ZipWriterLimits limits;
    std::string text;
    std::size_t entries_kept;
  } cases[] = {
      {"entries", {.max_entries = 2}, std::string(kZipTooManyEntriesText), 2},
      {"entry size", {.max_entry_bytes = 12000}, "zip: the file b.bin reaches the 4 GiB a Zip entry can hold", 2},
      {"archive size", {.max_archive_bytes = (std::uint64_t{1} << 20) + 9000}, std::string(kZipArchiveTooLargeText), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto writer = ZipWriter::to_memory(c.limits);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add_file("a.bin", block));
    ASSERT_TRUE(writer->begin_file("b.bin"));
    std::expected<void, std::string> outcome;
    for (int i = 0; i < 5 && outcome; ++i) outcome = writer->write(block);
    if (outcome) outcome = writer->add_file("c.bin", block);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.text);
    ASSERT_TRUE(writer->finish());
    EXPECT_TRUE(writer->finish()) << "a second finish answers the first outcome";
    auto archive = ZipArchive::from_memory(writer->bytes());
    ASSERT_TRUE(archive) << archive.error().text;
    // A refused write does not drop its entry: b.bin stays with what it had taken, while a refused
    // c.bin leaves none.
    ASSERT_EQ(archive->entries().size(), c.entries_kept);
    EXPECT_EQ(archive->read_entry(std::size_t{0}).value(), block);
    // What the refused entry got before the refusal is whole and checked.
    EXPECT_TRUE(archive->read_entry(std::size_t{1}).has_value());
    EXPECT_LE(writer->bytes().size(), c.limits.max_archive_bytes);
  }
}

TEST(ZipWriter, AnswersTheSystemsTextWhenTheDescriptorFails) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto writer = ZipWriter::to_descriptor(fd);
  ASSERT_TRUE(writer);
  auto outcome = writer->add_file("a.txt", random_bytes(200000));
  // The descriptor is open only for reading, so writing to it fails with EBADF, 9 on Linux. That
  // may surface in add_file or only at finish; either is accepted.
  if (outcome) outcome = writer->finish();
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("(os error 9)"), std::string::npos) << outcome.error();
  ::close(fd);
}

TEST(ZipWriter, ADeflatedEntryIsTheArchiveThatWritingItPieceByPieceMakes) {
  std::string text;
  for (int i = 0; text.size() < 300'000; ++i) text += fmt::format("linea {} del informe, carpeta {}\n", i, i % 97);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"vacio.txt", ""},
      {"corto.txt", "hola"},
      {"texto.txt", text},
      {"azar.bin", random_bytes(700'000)},
      {"mezcla.bin", text.substr(0, 100'000) + random_bytes(200'000) + text},
      {"texto otra vez.txt", text.substr(0, 5000)},
      {"azar corto.bin", random_bytes(3000)},
  };
  const auto moment = at(2024, 5, 17, 10h + 30min);
  // Every entry streamed as the zip task reads a file, 128 KiB at a time;
  // or every other one, or every one, deflated beforehand.
  const auto archive = [&](int deflated_every) {
    // With 0 every entry is streamed, with 1 all are deflated beforehand, with 2 those at 0, 2, 4
    // and 6, with 3 those at 0, 3 and 6.
    auto writer = ZipWriter::to_memory();
    EXPECT_TRUE(writer);
    int index = 0;
    for (const auto& one : cases) {
      if (deflated_every != 0 && index++ % deflated_every == 0) {
        const DeflatedEntry entry = deflate_entry(one.bytes);
        EXPECT_EQ(entry.size, one.bytes.size());
        auto added = writer->add_deflated(one.name, entry, moment);
        EXPECT_TRUE(added && *added) << one.name;
      } else {
        EXPECT_TRUE(writer->begin_file(one.name, moment));
        // An empty file makes no write, so begin_file alone must give the same entry. substr
        // shortens the last piece: 700000 bytes go as five of 131072 and one of 44640.
        for (std::size_t at = 0; at < one.bytes.size(); at += 128 * 1024) {
          EXPECT_TRUE(writer->write(std::string_view(one.bytes).substr(at, 128 * 1024)));
        }
      }
      EXPECT_TRUE(writer->add_folder(fmt::format("despues de {}", one.name), moment));
    }
    EXPECT_TRUE(writer->finish());
    return writer->bytes();
  };
  const std::string streamed = archive(0);
  EXPECT_TRUE(archive(1) == streamed);
  EXPECT_TRUE(archive(2) == streamed);
  EXPECT_TRUE(archive(3) == streamed);
}

TEST(ZipWriter, ADeflatedEntryThatCouldReachALimitIsLeftToTheCaller) {
  const std::string bytes = random_bytes(5000);
  const DeflatedEntry entry = deflate_entry(bytes);
  const auto empty_archive = [] {
    auto writer = ZipWriter::to_memory();
    (void)writer->finish();
    return writer->bytes();
  }();
  // 4096 is below the 5000 bytes of input, but 64 KiB is far above them and the entry is still
  // declined: what counts is whether a limit could be reached.
  const struct {
    const char* what;
    ZipWriterLimits limits;
  } cases[] = {
      {"entry bytes", {.max_entry_bytes = 4096}},
      {"archive bytes", {.max_archive_bytes = 64 * 1024}},
  };
  for (const auto& one : cases) {
    auto writer = ZipWriter::to_memory(one.limits);
    ASSERT_TRUE(writer);
    auto added = writer->add_deflated("grande.bin", entry);
    // Declining is no error: the call succeeds and holds false, and the caller must then add the
    // file another way.
    ASSERT_TRUE(added) << one.what << ": " << added.error();
    EXPECT_FALSE(*added) << one.what;
    ASSERT_TRUE(writer->finish());
    EXPECT_TRUE(writer->bytes() == empty_archive) << one.what << ": nothing written";
  }
}

}  // namespace
}  // namespace velko
