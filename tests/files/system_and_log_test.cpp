/*
 * Checks the system report text, the Unicode white-space helpers, where the chat log is kept, and
 * the temporary folder whose files can be read back as base64. The log and folder tests each build
 * their own TempHome and pass its app() to the functions under test, steering them by changing
 * paths() and by planting files first. State builds up within a test, so its steps depend on
 * order: a later read sees what an earlier write or permission change left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/white_space.hpp"
#include "files/chat_log.hpp"
#include "files/private_temp.hpp"
#include "files/system_info.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

TEST(SystemInfo, FormatsLinesSizesAndAdapters) {
  SystemFacts facts;
  facts.os_name = "Debian GNU/Linux 12 (bookworm)";
  facts.first_processor_brand = "  Intel(R) Core(TM) i5  ";
  facts.logical_processors = 8;
  facts.memory_bytes = 8589934592;
  // The second adapter has no vendor or memory, so its name stands alone with no size after it.
  // The third has neither vendor nor name and is left out of the line, although it does report
  // memory.
  facts.adapters = {{"NVIDIA Corporation", "GA106", 4294967296},
                    {std::nullopt, "Sin vendedor", std::nullopt},
                    {std::nullopt, std::nullopt, 1}};
  facts.disks = {{"/", 512110190592, 130000000000}, {"/media/usb", 1610612736, 536870912}};
  // Sizes are divided by 1024^3. Memory keeps one decimal, while disks are rounded to whole
  // numbers with ties going to even: 1610612736 bytes is 1.5 and prints as 2, and 536870912 is 0.5
  // and prints as 0. An unknown core count prints as "?".
  EXPECT_EQ(system_info_text(facts, {}),
            "sistema: Debian GNU/Linux 12 (bookworm)\n"
            "procesador: Intel(R) Core(TM) i5 (? núcleos, 8 hilos)\n"
            "memoria ram: 8.0 GB\n"
            "placa de video: NVIDIA Corporation GA106, 4.0 GB; Sin vendedor\n"
            "disco /: 121 GB libres de 477 GB\n"
            "disco /media/usb: 0 GB libres de 2 GB");

  SystemFacts bare;
  bare.memory_bytes = 536870912;
  int asked = 0;
  // With no adapters in the facts, the callback supplies the names and must run just once. An
  // unknown system name still gets its line, but the processor and disk lines are dropped.
  EXPECT_EQ(system_info_text(bare,
                             [&] {
                               ++asked;
                               return collect_output_lines("GPU uno\r\n\n  GPU dos  \n");
                             }),
            "sistema: desconocido\nmemoria ram: 0.5 GB\nplaca de video: GPU uno; GPU dos");
  EXPECT_EQ(asked, 1);
  // An empty callback is allowed and must not be called; the line then says that nothing was
  // detected.
  EXPECT_EQ(system_info_text(bare, {}),
            "sistema: desconocido\nmemoria ram: 0.5 GB\nplaca de video: no la pude detectar");
  EXPECT_EQ(collect_gpu_name_parts(std::nullopt, std::nullopt), std::vector<std::string>{});
}

TEST(WhiteSpace, SplitsAndTrimsUnicodeWhiteSpace) {
  EXPECT_EQ(split_at_white_space("  informe   2024 "), (std::vector<std::string>{"informe", "2024"}));
  // These separators take several bytes in UTF-8, so a byte-wise isspace test would not split
  // here.
  EXPECT_EQ(split_at_white_space("a\u00A0b\u3000c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(trim_white_space("\u2028 x y\u00A0"), "x y");
  EXPECT_EQ(collect_output_lines("a\r\n\r\n b \nc"), (std::vector<std::string>{"a", "b", "c"}));
}

mode_t permissions_of(const fs::path& path) {
  struct stat info {};
  // A failed stat gives 07777, which can't equal the expected 0600, so a missing file fails the
  // check instead of passing it.
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// Where a program folder is shared (Linux), the log is in the local data
// folder only, and the user's alone.
TEST(ChatLog, WithoutAPortableFolderLivesOnlyInTheLocalDataFolder) {
  TempHome t;
  ASSERT_FALSE(t.app().paths().portable_dir);
  // A decoy: the file exists and has text, yet the read below must find nothing and the write must
  // leave it as it is.
  const fs::path beside = t.file("bin/historial-chat.json", "[\"de otra persona\"]");
  const fs::path local = t.home() / ".local/share/com.tarvin.app/historial-chat.json";
  EXPECT_EQ(chatlog_read(t.app()), std::nullopt);
  ASSERT_TRUE(chatlog_write(t.app(), "[1]").has_value());
  EXPECT_EQ(testing::read_all(local), "[1]");
  EXPECT_EQ(permissions_of(local), 0600u);
  EXPECT_EQ(testing::read_all(beside), "[\"de otra persona\"]");

  // A temporary file an earlier run left open to others does not open the log.
  const fs::path stale = t.file(fs::relative(local, t.root()).replace_extension("json.tmp"), "viejo");
  // The write has to end at 0600 whatever mode the leftover had, so reusing that file with its
  // permissions unchanged would fail below.
  fs::permissions(stale, fs::perms::all);
  ASSERT_TRUE(chatlog_write(t.app(), "[2]").has_value());
  EXPECT_EQ(chatlog_read(t.app()), "[2]");
  EXPECT_EQ(permissions_of(local), 0600u);
}

TEST(ChatLog, LivesInThePortableFolderWhenItCanBeOpenedForAppending) {
  TempHome t;
  t.app().mutable_paths().portable_dir = t.root() / "bin";
  const fs::path beside = t.root() / "bin" / "historial-chat.json";
  const fs::path local = t.home() / ".local/share/com.tarvin.app/historial-chat.json";
  // Even a read creates the empty portable file, because opening for appending is how the place is
  // tried. The local folder must not appear as a side effect.
  EXPECT_EQ(chatlog_read(t.app()), std::nullopt);
  EXPECT_TRUE(fs::exists(beside));
  EXPECT_EQ(fs::file_size(beside), 0u);
  EXPECT_FALSE(fs::exists(local.parent_path()));

  // Text comes back byte for byte and need not be JSON. Empty text, or white space alone including
  // U+3000, reads as no log.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"[{\"role\":\"user\"}]", "[{\"role\":\"user\"}]"},
      {"  texto que no es JSON \n", "  texto que no es JSON \n"},
      {" \n\t\u3000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(chatlog_write(t.app(), text).has_value());
    EXPECT_EQ(chatlog_read(t.app()), expected);
    EXPECT_FALSE(fs::exists(t.root() / "bin" / "historial-chat.json.tmp"));
  }
  // These bytes are not valid UTF-8. The read reports no log but leaves the file's contents alone.
  t.file("bin/historial-chat.json", "\xff\xfe");
  EXPECT_EQ(chatlog_read(t.app()), std::nullopt);
  EXPECT_EQ(testing::read_all(beside), "\xff\xfe");
}

TEST(ChatLog, FallsBackToTheLocalDataFolder) {
  TempHome t;
  t.app().mutable_paths().portable_dir = t.root() / "bin";
  // A folder of the log's name cannot be opened for appending, even by root.
  t.folder("bin/historial-chat.json");
  const fs::path local = t.home() / ".local/share/com.tarvin.app/historial-chat.json";
  ASSERT_TRUE(chatlog_write(t.app(), "hola").has_value());
  EXPECT_EQ(testing::read_all(local), "hola");
  EXPECT_EQ(chatlog_read(t.app()), "hola");
  // The portable place is still blocked, so removing the local one leaves nowhere to go: writing
  // gives an error, reading just gives nothing.
  t.app().mutable_paths().local_data_dir.reset();
  EXPECT_EQ(chatlog_write(t.app(), "x").error(), "no hay dónde guardar el chat");
  EXPECT_EQ(chatlog_read(t.app()), std::nullopt);
}

// Another user of the machine may make any name of the shared temporary
// folder first; the old "velko-transcribir-<pid>" was easy to guess.
TEST(PrivateTempFolder, ANameMadeAheadByAnotherUserIsNeitherTakenNorRemoved) {
  TempHome t;
  const fs::path temp = t.app().paths().temp_dir;
  const fs::path squatted = temp / fmt::format("velko-transcribir-{}", ::getpid());
  const fs::path planted = t.file(fs::relative(squatted, t.root()) / "parte-000.mp3", "ajeno");
  ASSERT_EQ(::chmod(squatted.c_str(), 0777), 0);
  // Only root can give files to another user. Without root the folder keeps the current owner, and
  // the name must still be passed over.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(squatted.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  }
  auto folder = prepare_private_temp_folder(t.app());
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_NE(*folder, squatted);
  EXPECT_EQ(folder->parent_path(), temp);
  EXPECT_TRUE(folder->filename().string().starts_with("velko-transcribir-")) << *folder;
  struct stat info {};
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  // Comparing the whole mode checks the file type too, and since lstat doesn't follow links, a
  // link to a directory would fail.
  EXPECT_EQ(info.st_mode, S_IFDIR | 0700);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(testing::read_all(planted), "ajeno") << "what the other user made stays theirs";
  // A matching name prefix is not enough for a file to be readable.
  EXPECT_EQ(read_base64(t.app(), planted.string()).error(), "Ese archivo no se puede leer así");

  // One folder for the process: the next task empties it and keeps it.
  std::ofstream(*folder / "parte-000.mp3") << "de antes";
  auto again = prepare_private_temp_folder(t.app());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *folder);
  EXPECT_TRUE(fs::is_empty(*folder));
  // One removed under it is made anew, under another name.
  fs::remove_all(*folder);
  auto fresh = prepare_private_temp_folder(t.app());
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_TRUE(fs::is_directory(*fresh));
  EXPECT_EQ(private_temp_folder(t.app()), *fresh);
}

TEST(ReadBase64, ReadsOnlyFromThisProcessPrivateFolder) {
  TempHome t;
  auto folder = prepare_private_temp_folder(t.app());
  ASSERT_TRUE(folder.has_value()) << folder.error();
  struct stat info {};
  ASSERT_EQ(::lstat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::ofstream(*folder / "parte-000.mp3", std::ios::binary) << "abc";
  std::ofstream(*folder / "uno.mp3", std::ios::binary) << "a";
  std::ofstream(*folder / "vacio.mp3", std::ios::binary) << "";
  const auto other = t.file("tmp/velko-transcribir-ab12/parte-000.mp3", "zz");
  const auto plain = t.file("tmp/otra/parte-000.mp3");
  const auto outside = t.file("lejos/velko-transcribir-1/parte-000.mp3");
  t.file("tmp/otro.txt");
  fs::create_symlink(other, *folder / "enlace.mp3");
  const std::string refusal = "Ese archivo no se puede leer así";
  // Three bytes encode to four characters without padding, one byte needs "==", and an empty file
  // gives an empty string. A missing file inside the folder gets the system's error, unlike the
  // refusal for paths that lead outside, whether through ".." or a link.
  const std::vector<std::pair<std::string, std::string>> cases{
      {(*folder / "parte-000.mp3").string(), "YWJj"},
      {(*folder / "uno.mp3").string(), "YQ=="},
      {(*folder / "vacio.mp3").string(), ""},
      {other.string(), refusal},  // another process's folder
      {plain.string(), refusal},
      {outside.string(), refusal},
      {(*folder / ".." / "otro.txt").string(), refusal},
      {(*folder / "enlace.mp3").string(), refusal},
      {(*folder / "falta.mp3").string(), "No existe el archivo o la carpeta (os error 2)"},
  };
  for (const auto& [text, expected] : cases) {
    auto got = read_base64(t.app(), text);
    EXPECT_EQ(got ? *got : got.error(), expected) << text;
  }
  // The mode goes from 0700 to 0744, and a file that was readable in the loop is now refused. This
  // comes last because it shuts the folder for any further read.
  fs::permissions(*folder, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  EXPECT_EQ(read_base64(t.app(), (*folder / "uno.mp3").string()).error(), refusal);
}

}  // namespace
}  // namespace velko
