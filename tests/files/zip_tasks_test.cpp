// The zip task on real folders: entry order and fields, the archive's name,
// names outside the base, failures part way, and walks that must end.

#include "files/zip_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/zip/zip_reader.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, removed afterwards. The helpers build inputs under root_,
// the test runs task_zip on them, and contents or names reads the archive back through ZipArchive.
class ZipTask : public ::testing::Test {
 protected:
  ZipTask() {
    std::string pattern = (fs::temp_directory_path() / "velko-zip-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, hence the mutable string. The canonical form
    // matters because tests compare whole paths and derive entry names from root_, which a link in
    // the temporary path would upset.
    root_ = fs::canonical(::mkdtemp(pattern.data()));
  }
  ~ZipTask() override {
    // The overload with an error code does not throw, and an exception leaving a destructor would
    // end the whole test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path file(const fs::path& relative, const std::string& data) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the data is in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  fs::path folder(const fs::path& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }

  // The archive's entries as name => data, in archive order.
  static std::vector<std::pair<std::string, std::string>> contents(const fs::path& archive_path) {
    auto archive = ZipArchive::open(archive_path);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one. The early return below does its work.
    EXPECT_TRUE(archive) << archive.error().text;
    std::vector<std::pair<std::string, std::string>> out;
    if (!archive) return out;
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
      auto data = archive->read_entry(i);
      EXPECT_TRUE(data) << archive->entries()[i].name << ": " << data.error().text;
      // An entry that cannot be read is still listed, with empty data, after the failure is
      // recorded, so the later entries are checked too.
      out.emplace_back(archive->entries()[i].name, data.value_or(""));
    }
    return out;
  }
  // Takes the names from the entry list without reading any data, for tests that care only about
  // names, order or count.
  static std::vector<std::string> names(const fs::path& archive_path) {
    auto archive = ZipArchive::open(archive_path);
    EXPECT_TRUE(archive) << archive.error().text;
    std::vector<std::string> out;
    if (archive) {
      for (const auto& entry : archive->entries()) out.push_back(entry.name);
    }
    return out;
  }

  fs::path root_;
};

TEST_F(ZipTask, ZipsAFolderDepthFirstBesideItWithEveryEntryReadable) {
  file("Fotos/ñandú.txt", "ave");
  file("Fotos/sub/a.txt", "uno");
  file("Fotos/sub/deep/b.txt", std::string(70000, 'b'));
  folder("Fotos/vacía");
  auto created = task_zip({root_ / "Fotos"});
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(*created, std::vector<fs::path>{root_ / "Fotos.zip"});

  const auto entries = contents(root_ / "Fotos.zip");
  // The seven are Fotos/, ñandú.txt, sub/, sub/a.txt, sub/deep/, sub/deep/b.txt and vacía/:
  // folders have entries of their own, even empty ones. The order among siblings is left open and
  // only the depth-first shape is checked.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries.front().first, "Fotos/");
  // Depth first: every entry's folder comes before it, and a folder's
  // whole tree follows it without interruption.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].first;
    if (!name.ends_with('/')) continue;
    // end stops at the first entry outside the folder. If a later name starts with the folder's
    // name again, its tree was interrupted.
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].first.starts_with(name)) ++end;
    for (std::size_t j = end; j < entries.size(); ++j) EXPECT_FALSE(entries[j].first.starts_with(name)) << name;
  }
  const std::map<std::string, std::string> by_name(entries.begin(), entries.end());
  EXPECT_EQ(by_name.at("Fotos/ñandú.txt"), "ave");
  EXPECT_EQ(by_name.at("Fotos/sub/deep/b.txt"), std::string(70000, 'b'));
  EXPECT_EQ(by_name.count("Fotos/vacía/"), 1u);
  EXPECT_EQ(by_name.count("Fotos/sub/deep/"), 1u);

  // A second reader, the unzip program, must accept the archive as well, so it has to be installed
  // where the tests run. Its error output is merged into the pipe so that a failure message shows
  // it.
  FILE* pipe = ::popen(fmt::format("unzip -t '{}' 2>&1", (root_ / "Fotos.zip").string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report(4096, '\0');
  report.resize(std::fread(report.data(), 1, report.size(), pipe));
  // pclose waits for the program and returns its exit status, so zero means that unzip found no
  // fault.
  EXPECT_EQ(::pclose(pipe), 0) << report;
  EXPECT_NE(report.find("No errors detected"), std::string::npos) << report;
}

TEST_F(ZipTask, NamesTheArchiveAfterOneInputOrForSeveral) {
  folder("Proyecto.final");
  file("Proyecto.final/x.txt", "x");
  const fs::path a = file("a.txt", "a");
  const fs::path b = file("b.txt", "b");
  const fs::path inner = file("X/d.txt", "d");

  // What follows the last dot is dropped even for a folder, so "Proyecto.final" gives
  // "Proyecto.zip". The next call finds that name taken and moves on to "Proyecto 2.zip" instead
  // of overwriting it.
  EXPECT_EQ(task_zip({root_ / "Proyecto.final"}).value(), std::vector<fs::path>{root_ / "Proyecto.zip"});
  EXPECT_EQ(task_zip({root_ / "Proyecto.final"}).value(), std::vector<fs::path>{root_ / "Proyecto 2.zip"});
  EXPECT_EQ(task_zip({a, b}).value(), std::vector<fs::path>{root_ / "archivos comprimidos.zip"});
  EXPECT_EQ(names(root_ / "archivos comprimidos.zip"), (std::vector<std::string>{"a.txt", "b.txt"}));

  // An input outside the base keeps its whole path, without the leading "/".
  ASSERT_TRUE(task_zip({inner, a}));
  // The first input's folder is the base and receives the archive. Here that is X, so a.txt, which
  // lies above it, is stored under its full path, such as tmp/<folder>/a.txt.
  const std::string outside = a.relative_path().string();
  EXPECT_EQ(names(root_ / "X" / "archivos comprimidos.zip"), (std::vector<std::string>{"d.txt", outside}));
  EXPECT_FALSE(outside.starts_with('/'));
}

TEST_F(ZipTask, AFileThatCannotBeOpenedLeavesItsEmptyEntryAndTheSystemsText) {
  file("Fotos/a.txt", "a");
  // A link to nothing is listed by the walk but fails when opened, which gives a read error part
  // way through without touching permissions.
  fs::create_symlink(root_ / "no-existe", root_ / "Fotos" / "ido.txt");
  auto created = task_zip({root_ / "Fotos", file("despues.txt", "d")});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "No existe el archivo o la carpeta (os error 2)");
  // The failed task leaves its archive in place, finished well enough to be opened and read. The
  // entry is written before the file is opened, which is why ido.txt appears with no data.
  const auto entries = contents(root_ / "archivos comprimidos.zip");
  const std::map<std::string, std::string> by_name(entries.begin(), entries.end());
  EXPECT_EQ(by_name.at("Fotos/ido.txt"), "");
  EXPECT_EQ(by_name.count("despues.txt"), 0u) << "the task stops at the first failure";
}

TEST_F(ZipTask, RefusesWhatWouldNeedZip64WithTheWritersText) {
  file("Fotos/a.txt", "a");
  file("Fotos/b.txt", "b");
  file("Fotos/c.txt", "c");
  // Fotos/ and its three files make four entries, one over the lowered limit. The fourth is
  // refused and the archive keeps the first three.
  auto created = task_zip({root_ / "Fotos"}, {.max_entries = 3});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), kZipTooManyEntriesText);
  EXPECT_EQ(names(root_ / "Fotos.zip").size(), 3u);

  // The limit is lowered to 4096 bytes so that a 5000-byte file is enough to cross it. The message
  // names 4 GiB whatever limit was set.
  created = task_zip({file("grande.bin", std::string(5000, 'g'))}, {.max_entry_bytes = 4096});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "zip: the file grande.bin reaches the 4 GiB a Zip entry can hold");
}

// X/bucle links to its own folder and X/arriba to the folder above, so following either would
// recurse without end. Opening the pipe for reading would wait for a writer that never comes, so
// it is stored as an empty entry.
TEST_F(ZipTask, WalksThatWouldNeverEndOrBlockDoNot) {
  file("X/a.txt", "a");
  fs::create_directory_symlink(root_ / "X", root_ / "X" / "bucle");
  fs::create_directory_symlink(root_, root_ / "X" / "arriba");
  ASSERT_EQ(::mkfifo((root_ / "X" / "tubo").c_str(), 0644), 0);
  // The archive lands in X, which the second input walks again.
  auto created = task_zip({root_ / "X" / "a.txt", root_});
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(*created, std::vector<fs::path>{root_ / "X" / "archivos comprimidos.zip"});
  const auto entries = contents(created->front());
  const std::map<std::string, std::string> by_name(entries.begin(), entries.end());
  const std::string top = root_.relative_path().string();
  EXPECT_EQ(by_name.at("a.txt"), "a");
  // The same file is stored twice under different names: relative to the base X for the first
  // input, and by its whole path for the second, which lies outside that base.
  EXPECT_EQ(by_name.at(top + "/X/a.txt"), "a");
  EXPECT_EQ(by_name.at(top + "/X/tubo"), "");
  // The archive must leave itself out, or it would be reading a file that grows as it is written.
  EXPECT_EQ(by_name.count(top + "/X/archivos comprimidos.zip"), 0u);
  EXPECT_EQ(by_name.count(top + "/X/bucle/"), 0u);
  EXPECT_EQ(by_name.count(top + "/X/arriba/"), 0u);
}

TEST_F(ZipTask, ABackslashStaysInTheNameUnlessItWouldClimbOut) {
  file("Fotos/a\\b.txt", "ab");
  auto created = task_zip({root_ / "Fotos"});
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(names(created->front()), (std::vector<std::string>{"Fotos/", "Fotos/a\\b.txt"}));

  // On this system a backslash is an ordinary character, so this is one file whose name is
  // "..\..\x". A reader that takes backslashes as separators would climb two folders, hence the
  // refusal. The message shows each backslash doubled.
  file("Otra/..\\..\\x", "x");
  created = task_zip({root_ / "Otra"});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "No pongo en el ZIP un nombre que saldría de su carpeta: Otra/..\\\\..\\\\x");
}

TEST_F(ZipTask, ReadsOnlyWhatItJudgedWhenAnItemIsSwappedForALink) {
  // Another user's shared folder: an item is swapped with a link to a file of
  // this user's (RENAME_EXCHANGE, in one step) once the walk has met it.
  const fs::path key = file("privado/id_rsa", "CLAVE PRIVADA");
  const struct {
    const char* what;
    ZipStep step;
    bool pooled;
  } cases[] = {
      {"listed, one thread", ZipStep::listed, false},
      {"listed, on the pool", ZipStep::listed, true},
      {"about to be read, one thread", ZipStep::reading, false},
      {"about to be read, on the pool", ZipStep::reading, true},
  };
  BlockingPool pool(4);
  int n = 0;
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    const fs::path shared = folder(fmt::format("Compartida{}", n));
    file(fmt::format("Compartida{}/a.txt", n), "a");
    file(fmt::format("Compartida{}/b.txt", n), "b");
    // The number is advanced only here, after the round's other names have used it, so Compartida0
    // goes with cebo0.
    const fs::path bait = root_ / fmt::format("cebo{}", n++);
    fs::create_symlink(key, bait);
    // Atomic because with a pool the hook may be called from several threads.
    std::atomic<bool> swapped{false};
    const ZipStepHook hook = [&](ZipStep step, const fs::path& item) {
      // The exchange stands last so that only a call for the right step and file sets the flag.
      // Earlier in the condition, an unrelated item would use up the single swap.
      if (step != one.step || item.filename() != "b.txt" || swapped.exchange(true)) return;
      ASSERT_EQ(::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, bait.c_str(), RENAME_EXCHANGE), 0) << item;
    };
    // The guard's part: a link is left out, as the guard leaves out one to a
    // secret.
    auto created = task_zip(
        {shared}, {}, [](const fs::path&) { return std::nullopt; }, one.pooled ? &pool : nullptr, hook);
    // Without this check the test would pass unnoticed if the hook never matched and nothing was
    // swapped.
    EXPECT_TRUE(swapped);
    ASSERT_TRUE(created) << created.error();
    for (const auto& [name, data] : contents(created->front())) {
      EXPECT_EQ(data.find("CLAVE"), std::string::npos) << name;
      // The swapped item may be missing from the archive, but if it is there it must hold the
      // original file's data.
      if (name.ends_with("b.txt")) {
        EXPECT_EQ(data, "b");
      }
    }
  }
}

TEST_F(ZipTask, TheArchiveGetsTheUsersPermissionsForNewFiles) {
  file("Fotos/a.txt", "a");
  for (const mode_t mask : {mode_t{077}, mode_t{027}, mode_t{022}}) {
    // The mask belongs to the whole process, so it is put back right after the task, before an
    // assertion can leave the test.
    const mode_t before = ::umask(mask);
    auto created = task_zip({root_ / "Fotos"});
    ::umask(before);
    ASSERT_TRUE(created) << created.error();
    struct stat info {};
    ASSERT_EQ(::stat(created->front().c_str(), &info), 0);
    // The file type bits are masked off first. The masks 077, 027 and 022 should give 0600, 0640
    // and 0644, the modes of an ordinary new file.
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << fmt::format("{:o}", mask);
    fs::remove(created->front());
  }
}

// The archive with every stored date and time set to zero, so that two runs
// a moment apart compare byte for byte.
std::string without_times(std::string archive) {
  // Zip numbers are little-endian. The bytes go through unsigned char because a plain char of 0x80
  // or more could turn negative and spoil the result.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(archive[at]) |
                                    (static_cast<unsigned char>(archive[at + 1]) << 8));
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (archive.size() < 22) return archive;
  // The end record is 22 bytes long when the archive has no comment, which this relies on to find
  // it. Offset 16 in it holds the start of the central directory and offset 10 the number of
  // entries.
  const std::size_t end = archive.size() - 22;
  std::size_t at = u32(end + 16);
  for (std::size_t i = 0; i < u16(end + 10) && at + 46 <= archive.size(); ++i) {
    const std::size_t local = u32(at + 42);
    // Time and date are four adjacent bytes, at offset 12 in the central entry and at offset 10 in
    // the local header, and both copies must be cleared.
    archive.replace(at + 12, 4, 4, '\0');
    if (local + 30 <= archive.size()) archive.replace(local + 10, 4, 4, '\0');
    // A central entry is 46 fixed bytes plus name, extra field and comment. A six-byte name with
    // neither of the others moves on by 52.
    at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
  }
  return archive;
}

// A missing file reads as an empty string, which the size check in the test below would catch.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ZipTask, FilesDeflatedOnThePoolMakeTheArchiveOfOneThreadEvenWhereALimitStopsIt) {
  std::string text;
  for (int i = 0; text.size() < 200'000; ++i) text += fmt::format("renglon {} de la planilla {}\n", i, i % 31);
  // The fixed seed gives the same bytes in every run. Random data hardly shrinks, so it helps the
  // archive reach its byte limit, while the text above compresses well.
  std::mt19937 generator(11);
  std::string noise(900'000, '\0');
  for (auto& ch : noise) ch = static_cast<char>(generator());
  // Later rules override earlier ones: file 56 is first empty as a multiple of 7, then gets the
  // full text because 56 % 17 is 5. The longest slice of text is 59 * 3331 = 196529 bytes, within
  // the 200000 available.
  for (int i = 0; i < 60; ++i) {
    const std::string sub = fmt::format("Arbol/d{}/e{}", i % 4, i % 3);
    std::string data = i % 7 == 0 ? std::string() : text.substr(0, static_cast<std::size_t>(i) * 3331);
    if (i % 10 == 3) data = noise.substr(0, static_cast<std::size_t>(i) * 9000);
    if (i % 17 == 5) data = text;
    file(fmt::format("{}/f{:02}.txt", sub, i), data);
  }
  folder("Arbol/vacia");
  ASSERT_EQ(::mkfifo((root_ / "Arbol" / "d1" / "tubo").c_str(), 0644), 0);

  const struct {
    const char* what;
    ZipWriterLimits limits;
    bool stops;
  } cases[] = {
      {"no limit", {}, false},
      {"entries", {.max_entries = 25}, true},
      {"archive bytes", {.max_archive_bytes = 2u << 20}, true},
      {"entry bytes", {.max_entry_bytes = 150'000}, true},
  };
  BlockingPool pool(4);
  for (const auto& one : cases) {
    auto alone = task_zip({root_ / "Arbol"}, one.limits);
    const std::string alone_bytes = read_all(root_ / "Arbol.zip");
    // The first archive must go before the second run, which would otherwise be written to "Arbol
    // 2.zip" while this name was read again.
    fs::remove(root_ / "Arbol.zip");
    auto pooled = task_zip({root_ / "Arbol"}, one.limits, {}, &pool);
    const std::string pooled_bytes = read_all(root_ / "Arbol.zip");
    fs::remove(root_ / "Arbol.zip");
    // Ensures that each limit really stops the task, so the comparison covers archives cut short
    // as well as the complete one.
    EXPECT_EQ(alone.has_value(), !one.stops) << one.what;
    EXPECT_EQ(alone.has_value(), pooled.has_value()) << one.what;
    if (!alone && !pooled) {
      EXPECT_EQ(alone.error(), pooled.error()) << one.what;
    }
    EXPECT_GT(alone_bytes.size(), 1000u) << one.what;
    // Compared inside EXPECT_TRUE so that a mismatch does not print two large binary strings.
    EXPECT_TRUE(without_times(alone_bytes) == without_times(pooled_bytes)) << one.what;
  }
}

}  // namespace
}  // namespace velko
