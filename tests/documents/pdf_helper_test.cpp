// PDF text read by the program's helper, started afresh for each read: many
// reads at once all answer, and a crafted file that would take more memory
// than one read may have is told as such without the read costing more.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <future>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "documents/document_fixtures.hpp"
#include "documents/document_reading.hpp"
#include "documents/pdf_fixture.hpp"
#include "documents/pdf_text.hpp"
#include "platform/linux/isolated_work_linux.hpp"

namespace velko {
namespace {

using namespace velko::testing;

// The memory-limit case and its fixture: the sanitizer build sets no
// memory limits.
#if !defined(__SANITIZE_ADDRESS__)
std::string deflated(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
            static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

// A PDF whose pages each say "hola"; past the first `light` pages, each
// page's content is decoded through a row predictor `columns` bytes wide,
// whose row buffer the PDF library allocates and clears whole.
std::string wide_row_pdf(std::size_t light, std::size_t heavy, std::size_t columns) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  const std::string content = deflated("BT /F1 12 Tf 72 700 Td (hola) Tj ET");
  std::string kids;
  for (std::size_t page = 0; page < light + heavy; ++page) {
    const std::string parms = page < light ? "" : fmt::format(" /DecodeParms << /Predictor 12 /Columns {} >>", columns);
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                    "3 0 R >> >> /Contents {} 0 R >>",
                    objects.size() + 2));
    kids += fmt::format("{} 0 R ", objects.size());
    objects.push_back(
        fmt::format("<< /Length {} /Filter /FlateDecode{} >>\nstream\n{}\nendstream", content.size(), parms, content));
  }
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, light + heavy);
  return pdf_from_objects(objects);
}
#endif

std::vector<std::vector<std::string>> numbered_pages(std::size_t count) {
  std::vector<std::vector<std::string>> pages;
  for (std::size_t page = 1; page <= count; ++page)
    pages.push_back({fmt::format("Pagina {} del informe", page), fmt::format("linea {} de texto", page * 7)});
  return pages;
}

TEST(PdfHelper, TwoHundredReadsEightAtOnceAllAnswer) {
  ScratchFolder folder;
  // Enough pages for every worker, and a short range of them.
  const auto path = folder.write("informe.pdf", build_pdf(numbered_pages(72)));
  const ReadFileRequest whole{};
  const ReadFileRequest some{.path = "x", .pages = "12-14"};
  const auto expected_whole = read_resolved_file(path, whole);
  const auto expected_some = read_resolved_file(path, some);
  ASSERT_TRUE(expected_whole) << expected_whole.error();
  ASSERT_TRUE(expected_some) << expected_some.error();
  const auto helper = make_child_process_work();
  std::vector<std::future<std::vector<std::string>>> readers;
  for (int reader = 0; reader < 8; ++reader) {
    readers.push_back(std::async(std::launch::async, [&, reader] {
      std::vector<std::string> wrong;
      for (int read = 0; read < 25; ++read) {
        const bool whole_file = (reader + read) % 2 == 0;
        const auto text = read_resolved_file(path, whole_file ? whole : some, helper.get());
        if (text != (whole_file ? expected_whole : expected_some))
          wrong.push_back(text ? text->substr(0, 80) : text.error());
      }
      return wrong;
    }));
  }
  for (auto& reader : readers) EXPECT_EQ(reader.get(), std::vector<std::string>{});
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(PdfHelper, AReadPastItsMemoryIsToldSoAndCostsNoMoreThanItsLimit) {
  ScratchFolder folder;
  // Each heavy page costs about 200 MB: one worker reads it within the
  // limit, the eight workers together would not be.
  const auto path = folder.write("filas.pdf", wide_row_pdf(4, 60, 40'000'000));
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  const auto helper = make_child_process_work();
  EXPECT_EQ(read_resolved_file(path, {}, helper.get()).error(), "No pude leer el PDF: necesita demasiada memoria");
  rusage after{};
  ::getrusage(RUSAGE_CHILDREN, &after);
  const long limit_kib = static_cast<long>(kPdfExtractionLimits.memory_bytes / 1024);
  EXPECT_LE(after.ru_maxrss, std::max(before.ru_maxrss, limit_kib));
}
#endif

TEST(PdfHelper, TheHelperRefusesArgumentsItDoesNotKnow) {
  const std::string bytes = build_pdf({{"hola"}});
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {"all"}, {"all", "x"}, {"range", "3", "1"}, {"range", "1"}, {"todo", "1"}}) {
    EXPECT_TRUE(pdf_text_helper_job(arguments, bytes).starts_with("E")) << fmt::format("{}", fmt::join(arguments, " "));
  }
  EXPECT_TRUE(pdf_text_helper_job({"all", "2"}, bytes).starts_with("P"));
  EXPECT_TRUE(pdf_text_helper_job({"range", "1", "1"}, bytes).starts_with("P"));
}

}  // namespace
}  // namespace velko
