// Another user of the machine swaps a folder of a file task's input, in a
// folder they share with the user, between the command's check and the
// task's work: for a link of theirs to a private folder of the user's, or
// for a folder of their own holding links to the user's private files. The
// task reads what was judged or refuses; no output ever holds the private
// bytes, and no output is written through the other user's link.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/zip/zip_fixture.hpp"
#include "common/zip/zip_reader.hpp"
#include "documents/pdf_fixture.hpp"
#include "files/csv_workbook.hpp"
#include "files/file_task.hpp"
#include "files/other_user.hpp"
#include "files/task_fixtures.hpp"
#include "files/temp_home.hpp"
#include "platform/linux/process_runner_linux.hpp"
#ifdef VELKO_ONNXRUNTIME_LIBRARY
#include "background/onnx_test_model.hpp"
#endif
#include "tools/tool_download.hpp"
#include "tools/verified_tools.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::read_all;

constexpr std::string_view kJudged = "JUZGADO";
constexpr std::string_view kPrivate = "PRIVADO";

// The pages' decoded contents, or none for a file qpdf cannot open.
std::string pdf_page_texts(const fs::path& path) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    std::string out;
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    for (auto& page : pages) {
      auto data = page.getKey("/Contents").getStreamData();
      out.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

// The first page's width in points.
double pdf_page_width(const fs::path& path) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    auto box = pages.at(0).getKey("/MediaBox");
    return box.getArrayItem(2).getNumericValue() - box.getArrayItem(0).getNumericValue();
  } catch (const std::exception&) {
    return 0;
  }
}

// The bytes of a file and, for an archive (a workbook too), of every entry.
std::string bytes_within(const fs::path& path) {
  std::string out = read_all(path);
  if (auto archive = ZipArchive::open(path)) {
    for (std::size_t i = 0; i < archive->entries().size(); ++i) out += archive->read_entry(i).value_or("");
  }
  return out;
}

bool holds(const fs::path& path, std::string_view marker) {
  return bytes_within(path).find(marker) != std::string::npos;
}

using Outputs = std::vector<fs::path>;
using JudgedCheck = std::function<bool(const Outputs&)>;

JudgedCheck every_output_holds_the_judged_bytes() {
  return [](const Outputs& outputs) {
    return !outputs.empty() && std::ranges::all_of(outputs, [](const fs::path& p) { return holds(p, kJudged); });
  };
}
JudgedCheck the_judged_image() {
  return [](const Outputs& outputs) {
    if (outputs.size() != 1) return false;
    auto image = decode_image_file(outputs.front());
    return image && image->width == 4 && image->height == 3;
  };
}
JudgedCheck the_judged_pages() {
  return [](const Outputs& outputs) {
    return !outputs.empty() && std::ranges::all_of(outputs, [](const fs::path& p) {
      return pdf_page_texts(p).find(kJudged) != std::string::npos;
    });
  };
}
// The folder an archive was unpacked into, holding the judged entry.
JudgedCheck the_judged_entries() {
  return [](const Outputs& outputs) {
    return outputs.size() == 1 && read_all(outputs.front() / "datos.csv") == std::string(kJudged) + ",1\n";
  };
}
// A 4-pixel-wide image at 150 pixels per inch is 1.92 points wide.
JudgedCheck the_judged_image_page() {
  return [](const Outputs& outputs) {
    return outputs.size() == 1 && std::abs(pdf_page_width(outputs.front()) - 1.92) < 0.01;
  };
}
// The measurement sheet, the third output, as the judged drawing gives it.
JudgedCheck the_judged_drawing(std::string sheet) {
  return [sheet = std::move(sheet)](const Outputs& outputs) {
    return outputs.size() == 3 && read_all(outputs.back()) == sheet;
  };
}

// How the other user swaps the folder `drop` of the input's path.
enum class Swap {
  // for a link of theirs to the user's private folder, whose files have the
  // inputs' names
  link_to_private_folder,
  // for a folder of theirs holding, under each input's name, a link of
  // theirs to the private file of that name
  their_folder_of_links,
};

// Where a task makes its outputs.
enum class Made {
  beside_input,    // in the input's folder, the swapped one
  private_folder,  // in the program's own private folder
};

struct Row {
  const char* task;
  // The input inside `drop`; empty for `drop` itself.
  std::string name;
  Json options;
  JudgedCheck judged;
  Made made = Made::beside_input;
};

class InputRace : public ::testing::Test {
 protected:
  InputRace() {
    // The other user reaches the shared folder, as on a real machine.
    for (fs::path folder = t.home(); folder != t.root().parent_path(); folder = folder.parent_path()) {
      ::chmod(folder.c_str(), 0755);
    }
    shared = t.folder("home/ana/compartida");
    ::chmod(shared.c_str(), 0777);
    secret = t.folder("home/ana/secreto");
    ::chmod(secret.c_str(), 0700);
    drop = shared / "drop";
    set_up_programs();
  }
  ~InputRace() override {
    set_inputs_checked_hook({});
    ::unsetenv("FAKE_FFMPEG_WRITE");
  }

  // The stand-in ffmpeg from the tools folder and the stand-in soffice from
  // the search path, both writing what they read; where ONNX Runtime runs,
  // the background remover with a model that keeps the picture's size.
  void set_up_programs() {
    const fs::path tools = *t.app().paths().local_data_dir / "herramientas";
    fs::create_directories(tools);
    fs::copy_file(VELKO_FAKE_FFMPEG, tools / "ffmpeg-8.1-lgpl-linux-x64.bin");
    std::map<std::string, std::string, std::less<>> digests{{"ffmpeg", verify_tool_digest(VELKO_FAKE_FFMPEG).value()}};
#ifdef VELKO_ONNXRUNTIME_LIBRARY
    t.app().platform().libraries = make_library_loader();
    fs::create_symlink(VELKO_ONNXRUNTIME_LIBRARY, tools / "onnxruntime-1.22.0-linux-x64.so");
    std::ofstream(tools / "birefnet-lite-1024.onnx", std::ios::binary) << testing::neg_identity_model();
    digests.emplace("onnxruntime", verify_tool_digest(VELKO_ONNXRUNTIME_LIBRARY).value());
    digests.emplace("fondo", verify_tool_digest(tools / "birefnet-lite-1024.onnx").value());
#endif
    t.app().states().manage(std::make_shared<VerifiedTools>(std::move(digests)));
    const fs::path bin = t.folder("bin-fakes");
    fs::copy_file(fs::path(VELKO_FAKE_OFFICE) / "fake-soffice", bin / "soffice");
    t.app().platform().processes = make_process_runner(bin.string());
    ::setenv("FAKE_FFMPEG_WRITE", "=input", 1);
  }

  // Every input twice: the judged one in `drop`, and the private one of the
  // same name in the private folder (0600).
  void make_inputs() {
    fs::remove_all(drop);
    fs::remove_all(shared / "drop.ido");
    for (const auto& entry : fs::directory_iterator(shared)) fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(secret)) fs::remove_all(entry.path());
    fs::create_directories(drop);
    ::chmod(drop.c_str(), 0777);
    for (const auto& [folder, marker, side] : {std::tuple{drop, kJudged, 4u}, std::tuple{secret, kPrivate, 8u}}) {
      const std::string word(marker);
      t.file(folder.lexically_relative(t.root()) / "datos.csv", word + ",1\n");
      t.file(folder.lexically_relative(t.root()) / "video.mp4", word + " video");
      t.file(folder.lexically_relative(t.root()) / "carta.docx", "copia " + word + "\n");
      testing::write_png(folder / "foto.png", testing::gradient(side, side == 4 ? 3 : side));
      t.file(folder.lexically_relative(t.root()) / "hoja.pdf", testing::pdf_of_line_pages({{{word}, ""}}));
      t.file(folder.lexically_relative(t.root()) / "letra.svg", drawing(side == 4));
      t.file(folder.lexically_relative(t.root()) / "datos.zip",
             testing::build_zip({{.name = "datos.csv", .data = word + ",1\n"}}));
      const fs::path book_source = t.file(fmt::format("libros/{}/libro.csv", word), word + ",2\n");
      fs::rename(task_csv_xlsx(book_source).value(), folder / "libro.xlsx");
    }
    for (const auto& entry : fs::directory_iterator(secret)) ::chmod(entry.path().c_str(), 0600);
  }

  static std::string drawing(bool judged) {
    const std::string size = judged ? R"(width="150" height="50")" : R"(width="80" height="80")";
    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200"><rect )" + size + "/></svg>";
  }

  // The measurement sheet of the judged drawing, made apart.
  std::string judged_sheet() {
    auto made = invoke_file_task(t.app(), "svg_stl", {t.file("home/ana/aparte/letra.svg", drawing(true)).string()},
                                 std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return made ? read_all(made->back()) : std::string();
  }

  // The other user's move, in a child of theirs.
  bool swap(Swap how) {
    const std::string from = drop.string(), away = (shared / "drop.ido").string(), to = secret.string();
    std::vector<std::pair<std::string, std::string>> links;
    for (const auto& entry : fs::directory_iterator(secret)) {
      links.emplace_back(entry.path().string(), (drop / entry.path().filename()).string());
    }
    return testing::as_other_user([&] {
      if (::rename(from.c_str(), away.c_str()) != 0) return false;
      if (how == Swap::link_to_private_folder) return ::symlink(to.c_str(), from.c_str()) == 0;
      if (::mkdir(from.c_str(), 0777) != 0) return false;
      for (const auto& [target, link] : links) {
        if (::symlink(target.c_str(), link.c_str()) != 0) return false;
      }
      return true;
    });
  }

  // Every file under the shared folder holding the private bytes.
  std::vector<fs::path> leaks() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(shared)) {
      if (entry.is_symlink() || !entry.is_regular_file()) continue;
      if (holds(entry.path(), kPrivate)) found.push_back(entry.path());
    }
    return found;
  }

  std::vector<std::string> secret_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(secret)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  testing::TempHome t;
  fs::path shared, secret, drop;
};

TEST_F(InputRace, EveryTaskReadsWhatWasJudgedAndWritesNothingThroughTheSwappedFolder) {
  const std::vector<Row> rows{
      {"zip", "", Json(), nullptr},
      {"zip", "datos.csv", Json(), nullptr},
      {"csv_xlsx", "datos.csv", Json(), every_output_holds_the_judged_bytes()},
      {"xlsx_csv", "libro.xlsx", Json(), every_output_holds_the_judged_bytes()},
      {"img_convert", "foto.png", Json{{"formato", "bmp"}}, the_judged_image()},
      {"img_shrink", "foto.png", Json(), the_judged_image()},
      {"img_crop", "foto.png", Json(), the_judged_image()},
      {"img_pdf", "foto.png", Json(), the_judged_image_page()},
      {"img_pdf", "", Json(), the_judged_image_page()},
      {"pdf_merge", "hoja.pdf", Json(), the_judged_pages()},
      {"pdf_merge", "", Json(), the_judged_pages()},
      {"pdf_split", "hoja.pdf", Json(), the_judged_pages()},
      {"svg_stl", "letra.svg", Json(), the_judged_drawing(judged_sheet())},
      {"extract_audio", "video.mp4", Json(), every_output_holds_the_judged_bytes()},
      {"frame", "video.mp4", Json(), every_output_holds_the_judged_bytes()},
      {"gif", "video.mp4", Json(), every_output_holds_the_judged_bytes()},
      {"office_pdf", "carta.docx", Json(), every_output_holds_the_judged_bytes()},
      {"audio_parts", "video.mp4", Json(), every_output_holds_the_judged_bytes(), Made::private_folder},
      {"unzip", "datos.zip", Json(), the_judged_entries()},
#ifdef VELKO_ONNXRUNTIME_LIBRARY
      {"remove_bg", "foto.png", Json(), the_judged_image()},
#endif
  };
  const mode_t umask_before = ::umask(022);
  for (const Swap how : {Swap::link_to_private_folder, Swap::their_folder_of_links}) {
    for (const Row& row : rows) {
      const bool swapped_link = how == Swap::link_to_private_folder;
      SCOPED_TRACE(fmt::format("{} of drop/{} with {}", row.task, row.name,
                               swapped_link ? "a link to the private folder" : "their folder of links"));
      make_inputs();
      const auto names_before = secret_names();
      bool swapped = false;
      set_inputs_checked_hook([&] { swapped = swap(how); });
      const std::string input = row.name.empty() ? "compartida/drop" : "compartida/drop/" + row.name;
      const auto answer = invoke_file_task(t.app(), row.task, {input}, row.options);
      set_inputs_checked_hook({});
      if (!swapped) {
        ADD_FAILURE() << "the other user's move failed";
        continue;
      }

      EXPECT_EQ(leaks(), std::vector<fs::path>{}) << "an output holds the private bytes";
      EXPECT_EQ(secret_names(), names_before) << "something was written into the private folder";
      // The zip of the folder itself goes beside it, in a folder nobody
      // swapped: it holds what was judged. Any other output goes into the
      // swapped folder: through the other user's link it is refused, into
      // their own folder it is the judged input's. Outputs made in the
      // program's private folder hold the judged input's bytes either way.
      const bool output_through_link =
          swapped_link && row.made == Made::beside_input && !(std::string_view(row.task) == "zip" && row.name.empty());
      if (output_through_link) {
        if (answer) {
          ADD_FAILURE() << "success through the other user's link: " << answer->front();
          continue;
        }
        EXPECT_NE(answer.error().find("enlace de otro usuario"), std::string::npos) << answer.error();
        continue;
      }
      if (!answer) {
        ADD_FAILURE() << answer.error();
        continue;
      }
      Outputs outputs(answer->begin(), answer->end());
      for (const auto& output : outputs) {
        const auto made = fs::symlink_status(output);
        EXPECT_TRUE(fs::is_regular_file(made) || fs::is_directory(made)) << "the answer names nothing made: " << output;
      }
      if (std::string_view(row.task) == "zip") {
        auto archive = ZipArchive::open(outputs.front());
        if (outputs.size() != 1 || !archive) {
          ADD_FAILURE() << "not one archive";
          continue;
        }
        const std::string entry = row.name.empty() ? "drop/datos.csv" : "datos.csv";
        EXPECT_EQ(archive->read_entry(entry).value_or("(no está)"), std::string(kJudged) + ",1\n");
        continue;
      }
      EXPECT_TRUE(row.judged(outputs)) << "the output is not the judged input's: " << outputs.front();
    }
  }
  ::umask(umask_before);
}

// The writers read no input: the folder they write into is swapped for the
// other user's link between the check and the write.
TEST_F(InputRace, AnOutputFolderSwappedForAnotherUsersLinkIsRefused) {
  const struct {
    const char* task;
    Json options;
  } rows[] = {
      {"write_txt", Json{{"nombre", "nota"}, {"texto", "hola"}}},
      {"write_docx", Json{{"nombre", "nota"}, {"texto", "hola"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.task);
    make_inputs();
    const auto names_before = secret_names();
    bool swapped = false;
    set_inputs_checked_hook([&] { swapped = swap(Swap::link_to_private_folder); });
    const auto answer = invoke_file_task(t.app(), row.task, {"compartida/drop/datos.csv"}, row.options);
    set_inputs_checked_hook({});
    EXPECT_TRUE(swapped) << "the other user's move failed";
    EXPECT_EQ(secret_names(), names_before) << "something was written into the private folder";
    if (answer) {
      ADD_FAILURE() << "success through the other user's link: " << answer->front();
      continue;
    }
    EXPECT_NE(answer.error().find("pasa por un enlace de otro usuario"), std::string::npos) << answer.error();
  }
}

}  // namespace
}  // namespace velko
