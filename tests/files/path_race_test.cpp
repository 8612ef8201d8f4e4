// A folder of the home swapped for a link to an outside folder, again and
// again, while the commands read, copy and make files through it: nothing
// outside the home folder is ever read, and nothing is ever written there.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "documents/document_reading.hpp"
#include "files/file_task.hpp"
#include "files/folder_commands.hpp"
#include "files/task_fixtures.hpp"
#include "files/temp_home.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

TEST(PathRace, ASwappedComponentNeverLeadsOutOfHome) {
  TempHome t;
  t.file("home/ana/docs/a.txt", "propio");
  t.file("home/ana/fuente.txt", "copia");
  const fs::path outside = t.folder("fuera");
  t.file("fuera/a.txt", "SECRETO");
  const fs::path docs = t.home() / "docs";
  testing::write_png(docs / "foto.png", testing::gradient(4, 3));
  testing::write_png(outside / "foto.png", testing::gradient(4, 3));
  const std::string drawing =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 150 50"><rect width="150" height="50"/></svg>)";
  t.file("home/ana/docs/letra.svg", drawing);
  t.file("fuera/letra.svg", drawing);
  const fs::path kept = t.home() / "docs.real";

  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::error_code error;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      fs::rename(docs, kept, error);
      fs::create_directory_symlink(outside, docs, error);
      fs::remove(docs, error);
      fs::rename(kept, docs, error);
    }
    stop = true;
  });
  std::size_t reads = 0, escapes = 0;
  for (int i = 0; !stop; ++i) {
    auto text = read_file(t.app(), ReadFileRequest{.path = "docs/a.txt"});
    ++reads;
    if (text && text->find("SECRETO") != std::string::npos) ++escapes;
    auto copied = copy_file(t.app(), "docs/a.txt", fmt::format("copias/{}.txt", i));
    if (copied && testing::read_all(*copied).find("SECRETO") != std::string::npos) ++escapes;
    (void)copy_file(t.app(), "fuente.txt", fmt::format("docs/nuevo-{}.txt", i));
    (void)make_folder(t.app(), fmt::format("docs/carpeta-{}", i));
    // File tasks make their outputs beside the input.
    (void)invoke_file_task(t.app(), "write_txt", {"docs/a.txt"}, Json{{"nombre", fmt::format("nota-{}", i)}});
    (void)invoke_file_task(t.app(), "img_convert", {"docs/foto.png"}, Json{{"formato", "bmp"}});
    (void)invoke_file_task(t.app(), "svg_stl", {"docs/letra.svg"}, std::nullopt);
  }
  swapper.join();
  EXPECT_GT(reads, 10u);
  EXPECT_EQ(escapes, 0u);
  // The outside folder holds what it held.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "foto.png", "letra.svg"}));
  EXPECT_EQ(testing::read_all(outside / "a.txt"), "SECRETO");
}

}  // namespace
}  // namespace velko
