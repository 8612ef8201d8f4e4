// The PDF and image file tasks against the outside tools people use for the
// same jobs, side by side in one run: pdf_merge of two 300-page files against
// `qpdf --empty --pages`, pdf_split of 300 pages against `qpdf
// --split-pages` (and the same with a 300-entry outline), img_shrink of 12
// and 24 MP JPEGs against ImageMagick's Lanczos resize with vipsthumbnail
// beside, and the peak memory of img_pdf over 50 photos of 12 MP.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_timing.hpp"
#include "common/image/image.hpp"
#include "documents/pdf_fixture.hpp"
#include "files/image_tasks.hpp"
#include "files/pdf_tasks.hpp"

namespace {

namespace fs = std::filesystem;

using velko::bench::best_of;
using velko::bench::run_command;

// Ends the benchmark on the first failed task, so a quick failure never passes for a quick run.
// The temporary folder stays behind until the next start clears it.
template <typename T>
void must(const T& result) {
  if (!result) {
    std::fprintf(stderr, "task failed: %s\n", result.error().c_str());
    std::exit(1);
  }
}

// 300 pages of about 13 KB of text each (4 MB), sharing one font, and, when
// asked, an outline entry for every page.
std::string book(int pages, bool outline) {
  // References are written by hand, so position in this vector is the object number, counted from
  // 1: catalog 1, page tree 2, font 3, outline root 4. Inserting an object anywhere shifts all
  // that follow.
  std::vector<std::string> objects{outline ? "<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>"
                                           : "<< /Type /Catalog /Pages 2 0 R >>"};
  std::string kids;
  // From 5 on come pairs of page and content, then the outline items. For 300 pages the pages are
  // 5, 7, up to 603, and the items 605 to 904.
  const int first_page = 5, first_item = first_page + 2 * pages;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", first_page + 2 * i);
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Written whether or not `outline` is set, as are the items below. Only the catalog's
  // `/Outlines` entry differs, so both kinds of book have the same numbering and nearly the same
  // size.
  objects.push_back(fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>", first_item,
                                first_item + pages - 1, pages));
  for (int i = 0; i < pages; ++i) {
    std::string content = "BT /F1 9 Tf 36 780 Td 11 TL\n";
    // The lines are there for bulk: starting at 780 and going down 11 points each, only the first
    // 71 start above the lower edge of the page.
    for (int line = 0; line < 150; ++line) {
      content += fmt::format("(Pagina {} linea {}: las partes acuerdan el plazo y el precio de entrega.) Tj T*\n",
                             i + 1, line);
    }
    content += "ET\n";
    // The page has to be pushed just before its content, since it refers to the next object
    // number: page 5 to content 6, page 7 to content 8.
    objects.push_back(fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents {} "
        "0 R >>",
        first_page + 2 * i + 1));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  }
  for (int i = 0; i < pages; ++i) {
    // The first item has no `/Prev` and the last no `/Next`. With 300 pages, the second item is
    // object 606, linked to 605 and 607, and opens page object 7.
    std::string links = i > 0 ? fmt::format(" /Prev {} 0 R", first_item + i - 1) : "";
    if (i + 1 < pages) links += fmt::format(" /Next {} 0 R", first_item + i + 1);
    objects.push_back(
        fmt::format("<< /Title (Pagina {}) /Parent 4 0 R{} /Dest [{} 0 R /Fit] >>", i + 1, links, first_page + 2 * i));
  }
  return velko::testing::pdf_from_objects(objects);
}

// A photo-like picture: smooth light with grain, which JPEG cannot
// compress away.
void write_photo(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  velko::Image image{width, height, velko::ColorType::rgb8, {}};
  image.pixels.resize(image.row_bytes() * height);
  // A fixed seed, so that each run of the benchmark compresses the same picture.
  std::uint32_t seed = 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        // A linear congruential step; the unsigned product wraps by definition. The top five bits
        // are used as grain, since the low bits of such a generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        // Each channel slopes differently, so the picture is not grey. At x = 310, y = 230 the
        // first channel gets 10 + 30 = 40. Light is at most 199 and grain at most 31, and their
        // sum of 230 still fits a byte.
        const std::uint32_t light = (x * (c + 1) / 31 + y * (3 - c) / 23) % 200;
        image.pixels[(std::size_t{y} * width + x) * 3 + c] = static_cast<std::uint8_t>(light + (seed >> 27));
      }
    }
  }
  const auto jpeg = velko::encode_jpeg(image, 90).value();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
}

double file_megabytes(const fs::path& path) { return static_cast<double>(fs::file_size(path)) / 1e6; }

// Looks at one level only and expects plain files in it, which is how both splitters' folders are
// used here.
double folder_megabytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) total += entry.file_size();
  return static_cast<double>(total) / 1e6;
}

// Below 1, the ratio means that ours is faster.
void row(const std::string& what, double ours, const std::string& tool_name, double tool) {
  fmt::print("{:<34} {:8.1f} ms   {:<44} {:8.1f} ms   ratio {:.2f}\n", what, ours, tool_name, tool, ours / tool);
}

}  // namespace

int main(int argc, char** argv) {
  // The memory of img_pdf is measured in a process of its own.
  if (argc == 3 && std::string(argv[1]) == "--img-pdf") {
    // The branch the benchmark reaches by starting itself again near the end of `main`. Peak
    // memory covers the whole life of a process, so measured in the parent it would include the
    // books and photos built there.
    must(velko::task_img_pdf({argv[2]}));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The number has to be the only thing on stdout, because the parent reads it back from a file.
    // Linux gives it in kilobytes.
    fmt::print("{}\n", usage.ru_maxrss);
    return 0;
  }

  const fs::path dir = fs::temp_directory_path() / "velko-pdf-images-bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path a = dir / "a.pdf", b = dir / "b.pdf", with_outline = dir / "indice.pdf";
  std::ofstream(a, std::ios::binary) << book(300, false);
  std::ofstream(b, std::ios::binary) << book(300, false);
  std::ofstream(with_outline, std::ios::binary) << book(300, true);
  const int runs = 5;

  // Has to match the name `task_pdf_merge` gives its output, or the cleanup between runs and the
  // size below would miss the file.
  const fs::path merged = dir / "PDFs unidos.pdf";
  const double merge_ours = best_of(
      runs,
      [&] {
        must(velko::task_pdf_merge({a, b}));
      },
      [&] { fs::remove(merged); });
  // Merged once more because the cleanup deletes the output, and its size is still to be read.
  must(velko::task_pdf_merge({a, b}));
  const double merged_mb = file_megabytes(merged);
  const double merge_tool = best_of(runs, [&] {
    run_command(fmt::format("qpdf --empty --pages '{}' '{}' -- '{}/q.pdf'", a.string(), b.string(), dir.string()));
  });
  fmt::print("inputs {:.1f} MB each; merged: ours {:.1f} MB, qpdf {:.1f} MB\n", file_megabytes(a), merged_mb,
             file_megabytes(dir / "q.pdf"));
  row("pdf_merge 300 + 300 pages", merge_ours, "qpdf --empty --pages a b --", merge_tool);

  // Times both splitters on one source and compares the total size of their page files, which
  // shows whether shared objects or outlines were copied into each page.
  const auto split_pair = [&](const fs::path& source, const std::string& label) {
    // Derived from the source's stem, as the task names it: `a.pdf` gives `a (páginas)`.
    const fs::path folder = dir / fmt::format("{} (páginas)", source.stem().string());
    const double ours = best_of(
        runs, [&] { must(velko::task_pdf_split(source)); }, [&] { fs::remove_all(folder); });
    must(velko::task_pdf_split(source));
    const double ours_mb = folder_megabytes(folder);
    fs::remove_all(folder);
    const fs::path tool_folder = dir / "qpdf-split";
    const double tool = best_of(runs, [&] {
      // Does nothing once the folder exists; later runs write the same page names over the earlier
      // ones.
      fs::create_directories(tool_folder);
      run_command(fmt::format("qpdf --split-pages '{}' '{}/pagina-%d.pdf'", source.string(), tool_folder.string()));
    });
    const double tool_mb = folder_megabytes(tool_folder);
    // Both calls of `split_pair` use this folder, so files left here would count in the next
    // source's total.
    fs::remove_all(tool_folder);
    row(label, ours, "qpdf --split-pages", tool);
    fmt::print("  page files together: ours {:.1f} MB, qpdf {:.1f} MB\n", ours_mb, tool_mb);
  };
  split_pair(a, "pdf_split 300 pages");
  split_pair(with_outline, "pdf_split 300 pages, 300 outlines");

  for (const auto& [width, height] : {std::pair(4000u, 3000u), std::pair(6000u, 4000u)}) {
    const fs::path photo = dir / fmt::format("foto{}.jpg", width);
    write_photo(photo, width, height);
    const fs::path light = dir / fmt::format("foto{} (liviana).jpg", width);
    // The same 1920-pixel limit and quality 80 are given to the outside tools, so that the work is
    // comparable.
    const double ours = best_of(
        runs, [&] { must(velko::task_img_shrink(photo, 1920, 80)); }, [&] { fs::remove(light); });
    // ImageMagick spreads the resize over its OpenMP threads; ours is one.
    const auto magick_with = [&](const char* threads) {
      return best_of(runs, [&] {
        run_command(fmt::format("{}convert '{}' -filter Lanczos -resize 1920x1920 -quality 80 '{}/im.jpg'", threads,
                                photo.string(), dir.string()));
      });
    };
    const double magick = magick_with("");
    const double magick_one = magick_with("MAGICK_THREAD_LIMIT=1 ");
    const double vips = best_of(runs, [&] {
      run_command(fmt::format("vipsthumbnail '{}' -s 1920 -o '{}/vips.jpg[Q=80]'", photo.string(), dir.string()));
    });
    const std::string label =
        fmt::format("img_shrink {} MP ({:.1f} MB)", width * height / 1'000'000, file_megabytes(photo));
    row(label, ours, "convert -filter Lanczos -resize 1920x1920", magick);
    // An empty label marks a further comparison for the photo above; our time is repeated, not
    // measured again.
    row("", ours, "the same on one thread", magick_one);
    row("", ours, "vipsthumbnail -s 1920 (shrinks while decoding)", vips);
  }

  const fs::path album = dir / "album";
  fs::create_directories(album);
  write_photo(album / "foto 00.jpg", 4000, 3000);
  // One photo is encoded and then copied, which saves 49 encodings. The two-digit numbers keep the
  // names in order when sorted as text.
  for (int i = 1; i < 50; ++i) fs::copy_file(album / "foto 00.jpg", album / fmt::format("foto {:02}.jpg", i));
  const auto start = std::chrono::steady_clock::now();
  // Runs this same program in its `--img-pdf` mode, with its figure sent to `rss.txt`. The time
  // taken therefore includes starting the process.
  const std::string command = fmt::format("'{}' --img-pdf '{}' > '{}/rss.txt'", argv[0], album.string(), dir.string());
  run_command(command);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::ifstream rss_file(dir / "rss.txt");
  // Stays 0 when the file holds no number, which then shows as a peak of 0 MB.
  long rss_kb = 0;
  rss_file >> rss_kb;
  fmt::print("img_pdf of 50 photos of 12 MP ({:.1f} MB each): peak RSS {:.0f} MB, {:.1f} s, PDF {:.0f} MB\n",
             file_megabytes(album / "foto 00.jpg"), static_cast<double>(rss_kb) / 1024.0, took.count(),
             file_megabytes(album / "imágenes unidas.pdf"));
  fs::remove_all(dir);
  return 0;
}
