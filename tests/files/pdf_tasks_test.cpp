/*
 * Checks the tasks that turn images into a PDF, merge PDFs and split one into pages. The sources
 * are mostly assembled object by object, so that a test controls where sizes, links and keys sit;
 * the tasks run through file_task, and their output is opened again with qpdf to look at its
 * objects. Failure cases also check that no output file or folder is left behind. The helpers that
 * edit finished PDF bytes must not shift the objects, since the cross-reference table stores their
 * offsets.
 */
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <memory>

#include <fmt/format.h>

#include "documents/pdf_fixture.hpp"
#include "files/file_task.hpp"
#include "files/pdf_tasks.hpp"
#include "files/task_fixtures.hpp"
#include "files/temp_home.hpp"
#include "support/child_run.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using Object = QPDFObjectHandle;
using testing::build_pdf;
using testing::gradient;
using testing::TempHome;
using testing::write_png;

// The document comes back on the heap because object handles taken from it need it alive while
// they are used. Suppressed warnings are not printed but are still recorded, which a later check
// with anyWarnings relies on. An unreadable file throws and fails the test.
std::unique_ptr<QPDF> open_pdf(const fs::path& path) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->processFile(path.c_str());
  return pdf;
}

// A copy: qpdf hands its page list out as const, and its handles' readers
// are not const.
std::vector<Object> pages_of(QPDF& pdf) { return pdf.getAllPages(); }

// The data comes back with its filters undone, so page text can be searched even when the stream
// was written compressed. The size is passed along because the bytes may include zeros.
std::string stream_text(Object stream) {
  auto data = stream.getStreamData();
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Reads whole and real numbers alike, so a page box compares equal whichever way it was written.
std::vector<double> numbers(Object array) {
  std::vector<double> out;
  for (auto& item : array.getArrayAsVector()) out.push_back(item.getNumericValue());
  return out;
}

// A three-page document whose page sizes, rotation and font sit on an
// intermediate node of its page tree, with a link from page 1 to page 3,
// an open action and an outline entry that both go to page 2.
std::string inherited_pdf() {
  // References go by position: the first entry is object 1, and objects 4 to 6 are the pages. The
  // loop below adds their contents as 8 to 10, and then come the link as 11, the outline as 12 and
  // its entry as 13. Inserting an entry means renumbering the references.
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R /Outlines 12 0 R /OpenAction [5 0 R /Fit] >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 3 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R 6 0 R] /Count 3 /MediaBox [0 0 200 300] /Rotate 90 "
      "/Resources << /Font << /F1 7 0 R >> >> >>",
      "<< /Type /Page /Parent 3 0 R /Contents 8 0 R /Annots [11 0 R] >>",
      "<< /Type /Page /Parent 3 0 R /Contents 9 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Contents 10 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  for (int page = 1; page <= 3; ++page) {
    // The length includes the final line break, so endstream follows directly after the counted
    // bytes.
    const std::string content = fmt::format("BT /F1 12 Tf 20 150 Td (heredada {}) Tj ET\n", page);
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  }
  objects.push_back("<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Dest [6 0 R /Fit] >>");
  objects.push_back("<< /Type /Outlines /First 13 0 R /Last 13 0 R /Count 1 >>");
  objects.push_back("<< /Title (dos) /Parent 12 0 R /Dest [5 0 R /Fit] >>");
  return testing::pdf_from_objects(objects);
}

// Documents whose only page tree node holds a page's own content, with or
// without a count, and a tree whose lower node is the page.
std::string tree_node_as_page_pdf(bool lower) {
  // With lower false, object 2 is typed as a tree node but has contents and no kids. With lower
  // true, object 2 is an ordinary node and its only kid, object 5, is the page typed as a tree
  // node. The empty dictionary at the end keeps five objects in both forms.
  const std::string content = "BT /F1 12 Tf 20 150 Td (la hoja) Tj ET\n";
  const std::string page = "/MediaBox [0 0 200 300] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R";
  return testing::pdf_from_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      lower ? "<< /Type /Pages /Kids [5 0 R] /Count 1 >>" : "<< /Type /Pages /Count 1 " + page + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
      lower ? "<< /Type /Pages /Parent 2 0 R " + page + " >>" : "<< >>",
  });
}

// Whole files whose trailer names no catalogue, or names one that is not a
// dictionary.
std::vector<std::pair<std::string, std::string>> no_catalogue_pdfs() {
  std::string rootless = build_pdf({{"sin raiz"}});
  // The erased text is 12 bytes long with its final space. The trailer comes after the objects and
  // the table, so removing bytes there moves none of the stored offsets.
  rootless.replace(rootless.find("/Root 1 0 R "), 12, "");
  std::string numbered = build_pdf({{"raiz rara"}});
  // Padded to the same length, so that the cross-reference table still holds.
  const std::string_view catalogue = "<< /Type /Catalog /Pages 2 0 R >>";
  // The catalogue text is 33 characters long, so object 1 becomes 42 followed by 31 spaces.
  numbered.replace(numbered.find(catalogue), catalogue.size(), fmt::format("{:<{}}", 42, catalogue.size()));
  return {{"sin catalogo.pdf", rootless}, {"catalogo numero.pdf", numbered}};
}

// `bytes` encrypted with AES-128 as qpdf writes them, opened by `user`.
std::string encrypted_pdf(const std::string& bytes, const char* user) {
  // An empty user password gives a file that is encrypted and yet opens without being asked for
  // one. The source reads from the caller's bytes without copying them, so they have to stay alive
  // until the writer is done.
  QPDF source;
  source.setSuppressWarnings(true);
  source.processMemoryFile("fuente", bytes.data(), bytes.size());
  QPDFWriter writer(source);
  writer.setOutputMemory();
  writer.setObjectStreamMode(qpdf_o_disable);
  // The file's identifier goes into the encryption key, so it is fixed before the encryption
  // parameters are set.
  writer.setStaticID(true);
  writer.setR4EncryptionParametersInsecure(user, "dueno", true, true, true, true, true, true, qpdf_r3p_full, true,
                                           true);
  writer.write();
  const auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// `bytes` encrypted with an empty user password, the encryption
// dictionary's /Length then made 40 bits: qpdf opens it with the key the
// cipher needs, and encrypting it again as the dictionary says spoils every
// stream.
std::string mismatched_key_length_pdf(const std::string& bytes) {
  std::string encrypted = encrypted_pdf(bytes, "");
  // The same number of bytes, so that the cross-reference table still holds.
  const std::string_view length = "/Filter /Standard /Length 128";
  // The replacement writes "40" and a space where "128" stood, three characters for three. The
  // table alone is not enough to notice the change, as the streams stay encrypted with the longer
  // key.
  encrypted.replace(encrypted.find(length), length.size(), "/Filter /Standard /Length 40 ");
  return encrypted;
}

// What qpdf's own check says of a file: nothing but its all-clear.
std::string qpdf_check(const fs::path& path) {
  const auto run = testing::run_child({"/usr/bin/qpdf", "--check", path.string()}, {}, 60);
  // The exit code and the error output both have to be clean, so a file that qpdf accepts with
  // warnings is reported too. Returning the text rather than a flag puts qpdf's complaint into the
  // failed comparison.
  if (run.exit_code == 0 && run.err.empty()) return "";
  return fmt::format("exit {}: {}{}", run.exit_code, run.out, run.err);
}

// Calls file_task directly with finished paths and null options, so no path text is resolved here.
// Sources and outputs share the docs folder of a TempHome made anew for each test.
class PdfTasks : public ::testing::Test {
 protected:
  FileTaskResult run(std::string_view task, const std::vector<fs::path>& paths) {
    return file_task(t.app(), task, paths, Json());
  }
  fs::path pdf(const std::string& name, const std::string& bytes) { return t.file(fs::path("docs") / name, bytes); }
  TempHome t;
  // Its initializer uses t, so it has to stay declared after t.
  fs::path dir = t.folder("docs");
};

TEST_F(PdfTasks, ImagesBecomePagesAtOneHundredFiftyPixelsPerInch) {
  pdf("foto.pdf", "ya estaba");
  const fs::path photo = write_png(dir / "foto.png", gradient(1500, 1000));
  auto made = run("img_pdf", {photo});
  ASSERT_TRUE(made.has_value()) << made.error();
  // The name foto.pdf was in use, so the output takes the next number instead of replacing it.
  ASSERT_EQ(*made, std::vector<fs::path>{dir / "foto 2.pdf"});
  auto doc = open_pdf(made->front());
  EXPECT_EQ(doc->getPDFVersion(), "1.5");
  ASSERT_EQ(doc->getAllPages().size(), 1u);
  Object page = pages_of(*doc).front();
  // 1500 pixels at 150 per inch are 10 inches, or 720 points at 72 per inch; 1000 pixels give 480
  // in the same way.
  EXPECT_EQ(numbers(page.getKey("/MediaBox")), (std::vector<double>{0, 0, 720, 480}));
  // The matrix stretches the image's unit square over the whole page, so its numbers have to equal
  // the page size.
  EXPECT_EQ(stream_text(page.getKey("/Contents")), "q\n720 0 0 480 0 0 cm\n/Im0 Do\nQ\n");
  Object image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
  // The length is taken from the dictionary itself because the size of the JPEG depends on the
  // encoder; the other keys are fixed by the picture.
  EXPECT_EQ(image.getDict().unparse(),
            fmt::format("<< /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /DCTDecode /Height 1000 /Length {} "
                        "/Subtype /Image /Type /XObject /Width 1500 >>",
                        image.getDict().getKey("/Length").getIntValue()));
  // The raw data is the stream before its filter is undone, which is the JPEG file itself, so it
  // can go straight to the image decoder.
  auto jpeg = image.getRawStreamData();
  auto decoded = decode_image({jpeg->getBuffer(), jpeg->getSize()}, ImageFormat::jpeg);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(std::tuple(decoded->width, decoded->height, decoded->type), std::tuple(1500u, 1000u, ColorType::rgb8));
}

TEST_F(PdfTasks, ImagesOfAFolderGoInNameOrderIntoIt) {
  const fs::path album = t.folder("docs/album");
  write_png(album / "b.png", gradient(300, 150, ColorType::grey8));  // grey: three components all the same
  testing::write_jpeg(album / "a.jpg", gradient(150, 300));
  t.file("docs/album/nota.txt", "no es imagen");
  // The second input is a single pixel-transparent image from outside the album: it is added after
  // the folder's images, and the output still goes into the folder given first.
  auto made = run("img_pdf", {album, write_png(dir / "suelta.png", testing::solid_rgba(10, 10, {9, 8, 7, 0}))});
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_EQ(*made, std::vector<fs::path>{album / "imágenes unidas.pdf"});
  auto doc = open_pdf(made->front());
  std::vector<Object> pages = pages_of(*doc);
  ASSERT_EQ(pages.size(), 3u);
  // The pages follow file names and not the order of creation: a.jpg, 150 by 300 pixels, gives 72
  // by 144 points and comes before b.png, which gives 144 by 72.
  EXPECT_EQ(numbers(pages[0].getKey("/MediaBox")), (std::vector<double>{0, 0, 72, 144}));
  EXPECT_EQ(numbers(pages[1].getKey("/MediaBox")), (std::vector<double>{0, 0, 144, 72}));
  for (std::size_t i : {1u, 2u}) {
    auto jpeg = pages[i].getKey("/Resources").getKey("/XObject").getKey("/Im0").getRawStreamData();
    const Image image = decode_image({jpeg->getBuffer(), jpeg->getSize()}, ImageFormat::jpeg).value();
    ASSERT_EQ(image.type, ColorType::rgb8);
    // The transparent image shows its stored colour.
    if (i == 2) {
      // The range allows for JPEG loss. Had the fully transparent pixel been blended over white,
      // the value would be near 255 instead of 9.
      EXPECT_NEAR(image.pixels[0], 9, 3);
    }
  }
}

TEST_F(PdfTasks, ImagesToPdfFailuresWriteNothing) {
  const fs::path text = t.file("docs/nota.png", "hola");
  // The usable image comes first, so the failure arrives after there is already something to put
  // in the output, and still no file may appear.
  auto made = run("img_pdf", {write_png(dir / "bien.png", gradient(5, 5)), text});
  ASSERT_FALSE(made.has_value());
  // Only the start is compared, with the path of the bad file; the reason after the colon is left
  // open.
  EXPECT_TRUE(made.error().starts_with(fmt::format("No pude abrir {}: ", text.string()))) << made.error();
  EXPECT_EQ(run("img_pdf", {t.folder("docs/vacia")}).error(), "No hay imágenes");
  EXPECT_EQ(run("pdf_merge", {t.folder("docs/vacia")}).error(), "No hay PDFs");
  EXPECT_FALSE(fs::exists(dir / "imágenes unidas.pdf"));
}

TEST_F(PdfTasks, MergeKeepsEveryPageAsItWasAndTheFirstCatalogue) {
  const fs::path first = pdf("heredado.pdf", inherited_pdf());
  const fs::path second = pdf("simple.pdf", build_pdf({{"segundo A"}, {"segundo B"}}));
  auto made = run("pdf_merge", {first, second});
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_EQ(*made, std::vector<fs::path>{dir / "PDFs unidos.pdf"});
  auto doc = open_pdf(made->front());
  std::vector<Object> pages = pages_of(*doc);
  ASSERT_EQ(pages.size(), 5u);
  Object tree = doc->getRoot().getKey("/Pages");
  EXPECT_EQ(tree.getKey("/Count").getIntValue(), 5);
  // The merged tree holds nothing but its structure. Sizes, rotation and fonts that came from the
  // source's middle node must therefore be on the pages, or pages from the other document would
  // inherit them.
  EXPECT_EQ(tree.getKeys(), (std::set<std::string>{"/Count", "/Kids", "/Type"}));
  const std::vector<std::string> texts{"(heredada 1)", "(heredada 2)", "(heredada 3)", "(segundo A)", "(segundo B)"};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    Object page = pages[i];
    EXPECT_NE(stream_text(page.getKey("/Contents")).find(texts[i]), std::string::npos) << i;
    // The first three pages come from the document whose attributes were inherited. The other two
    // must keep their own 612 by 792 box and no rotation, which shows that nothing leaked from one
    // source to the other.
    const bool inherited = i < 3;
    const std::vector<double> box =
        inherited ? std::vector<double>{0, 0, 200, 300} : std::vector<double>{0, 0, 612, 792};
    EXPECT_EQ(numbers(page.getKey("/MediaBox")), box) << i;
    EXPECT_EQ(page.getKey("/Rotate").isInteger() ? page.getKey("/Rotate").getIntValue() : 0, inherited ? 90 : 0) << i;
    EXPECT_EQ(page.getKey("/Resources").getKey("/Font").getKey("/F1").getKey("/BaseFont").unparse(), "/Helvetica") << i;
  }
  // The open action and the link land on the copied pages; no outline.
  Object root = doc->getRoot();
  EXPECT_FALSE(root.hasKey("/Outlines"));
  // Comparing object numbers proves that the target is the page in the merged tree, not a second
  // copy outside it. The action went to page 2, which is index 1, and the link to page 3, which is
  // index 2.
  EXPECT_EQ(root.getKey("/OpenAction").getArrayItem(0).getObjGen(), pages[1].getObjGen());
  Object link = pages[0].getKey("/Annots").getArrayItem(0);
  EXPECT_EQ(link.getKey("/Dest").getArrayItem(0).getObjGen(), pages[2].getObjGen());
}

TEST_F(PdfTasks, MergeKeepsAPageThatIsItsTreesOnlyNode) {
  const fs::path leaf = pdf("hoja en el arbol.pdf", tree_node_as_page_pdf(false));
  const fs::path branch = pdf("hoja en una rama.pdf", tree_node_as_page_pdf(true));
  const fs::path plain = pdf("simple.pdf", build_pdf({{"despues"}}));
  // The two odd forms come before an ordinary document, so a lost or doubled page would shift the
  // texts checked below.
  auto made = run("pdf_merge", {leaf, branch, plain});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(qpdf_check(made->front()), "");
  auto doc = open_pdf(made->front());
  std::vector<Object> pages = pages_of(*doc);
  ASSERT_EQ(pages.size(), 3u);
  const std::vector<std::string> texts{"(la hoja)", "(la hoja)", "(despues)"};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // In the source these pages were typed as tree nodes, so the type has to be rewritten for the
    // merged file to be valid.
    EXPECT_TRUE(pages[i].getKey("/Type").isNameAndEquals("/Page")) << i;
    EXPECT_NE(stream_text(pages[i].getKey("/Contents")).find(texts[i]), std::string::npos) << i;
  }
  EXPECT_EQ(numbers(pages[0].getKey("/MediaBox")), (std::vector<double>{0, 0, 200, 300}));
  // The page's own keys stay on the page, not on the merged tree.
  Object tree = doc->getRoot().getKey("/Pages");
  EXPECT_EQ(tree.getKey("/Count").getIntValue(), 3);
  EXPECT_FALSE(tree.hasKey("/Contents"));
}

TEST_F(PdfTasks, MergeRefusesWhatItCannotUse) {
  const fs::path good = pdf("bien.pdf", build_pdf({{"uno"}}));
  const fs::path junk = pdf("junk.pdf", "esto no es un PDF");
  // The sound file comes first, so the merge has to give up after having read usable pages, and
  // the error names the file at fault.
  auto made = run("pdf_merge", {good, junk});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), fmt::format("No pude abrir {}: está dañado o no es un PDF", junk.string()));
  const fs::path no_tree = pdf("sin paginas.pdf", testing::pdf_from_objects({"<< /Type /Catalog >>"}));
  // Having no page tree is an error only when no other input brings pages, as the merge at the end
  // of the test shows.
  EXPECT_EQ(run("pdf_merge", {no_tree}).error(), "No encontré páginas");
  for (const auto& [name, bytes] : no_catalogue_pdfs()) {
    // The error is the same whether the trailer names no catalogue or one that is a number.
    EXPECT_EQ(run("pdf_merge", {good, pdf(name, bytes)}).error(), "No encontré el catálogo del PDF") << name;
  }
  EXPECT_FALSE(fs::exists(dir / "PDFs unidos.pdf"));
  // A document without a tree adds nothing to the others.
  auto merged = run("pdf_merge", {no_tree, good});
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_EQ(open_pdf(merged->front())->getAllPages().size(), 1u);
}

TEST_F(PdfTasks, APdfThatNeedsAPasswordIsSaidAsReadFileSaysIt) {
  const std::string protected_text = "El archivo está protegido con contraseña: no lo puedo abrir";
  const fs::path locked = pdf("cerrado.pdf", encrypted_pdf(build_pdf({{"secreto"}}), "clave"));
  const fs::path open = pdf("abierto.pdf", build_pdf({{"claro"}}));
  EXPECT_EQ(run("pdf_split", {locked}).error(), protected_text);
  // The refusal has to come before the output folder is made, or an empty folder would stay
  // behind.
  EXPECT_FALSE(fs::exists(dir / "cerrado (páginas)"));
  EXPECT_EQ(run("pdf_merge", {locked}).error(), protected_text);
  // Among other inputs, by its name.
  EXPECT_EQ(run("pdf_merge", {open, locked}).error(),
            fmt::format("No pude abrir {}: está protegido con contraseña", locked.string()));
  EXPECT_FALSE(fs::exists(dir / "PDFs unidos.pdf"));
}

TEST_F(PdfTasks, SplitWritesOneFilePerPageInANewFolder) {
  const fs::path book = pdf("libro.pdf", build_pdf({{"pagina uno"}, {"pagina dos"}, {"pagina tres"}}));
  // The same split runs twice: the second run finds the folder name in use and writes into a
  // numbered one, leaving the first result alone.
  for (const char* folder : {"libro (páginas)", "libro (páginas) 2"}) {
    // The two further paths do not exist, and the split succeeds all the same, because it works on
    // the first input alone.
    auto made = run("pdf_split", {book, dir / "otro.pdf", dir / "tercero.pdf"});
    ASSERT_TRUE(made.has_value()) << made.error();
    const fs::path out = dir / folder;
    ASSERT_EQ(*made, (std::vector<fs::path>{out / "página 001.pdf", out / "página 002.pdf", out / "página 003.pdf"}));
    const std::vector<std::string> texts{"(pagina uno)", "(pagina dos)", "(pagina tres)"};
    for (std::size_t i = 0; i < 3; ++i) {
      auto doc = open_pdf(made->at(i));
      ASSERT_EQ(doc->getAllPages().size(), 1u);
      // The stored count is checked besides the page list, since the source tree counted three
      // pages and a stale number would remain in the file.
      EXPECT_EQ(doc->getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 1);
      EXPECT_NE(stream_text(pages_of(*doc).front().getKey("/Contents")).find(texts[i]), std::string::npos);
    }
  }
}

TEST_F(PdfTasks, APageFileHoldsNothingOfTheOtherPages) {
  auto made = run("pdf_split", {pdf("heredado.pdf", inherited_pdf())});
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_EQ(made->size(), 3u);
  auto doc = open_pdf(made->front());
  int pages = 0;
  // Goes through the file's whole set of objects and not just the page tree, so a page or text
  // still reachable through the link or the outline would be found.
  for (Object object : doc->getAllObjects()) {
    if (object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page")) ++pages;
    if (object.isStream()) {
      const std::string text = stream_text(object);
      EXPECT_EQ(text.find("heredada 2"), std::string::npos);
      EXPECT_EQ(text.find("heredada 3"), std::string::npos);
    }
  }
  EXPECT_EQ(pages, 1);
  // The page keeps what it inherited; the outline stays, without page 2.
  Object page = pages_of(*doc).front();
  EXPECT_EQ(numbers(page.getKey("/MediaBox")), (std::vector<double>{0, 0, 200, 300}));
  EXPECT_EQ(page.getKey("/Rotate").getIntValue(), 90);
  // The entry pointed to page 2, which is not in this file, so its destination loses the page and
  // keeps the rest of the array.
  EXPECT_EQ(doc->getRoot().getKey("/Outlines").getKey("/First").getKey("/Dest").unparse(), "[ /Fit ]");
  // The source is put back whole between pages: page 2's file has its text.
  auto second = open_pdf(made->at(1));
  EXPECT_NE(stream_text(pages_of(*second).front().getKey("/Contents")).find("heredada 2"), std::string::npos);
}

TEST_F(PdfTasks, SplitLimitsAndOddSources) {
  // One page more than the limit of 300.
  std::vector<std::vector<std::string>> many(301, std::vector<std::string>{"x"});
  EXPECT_EQ(run("pdf_split", {pdf("largo.pdf", build_pdf(many))}).error(),
            "Ese PDF tiene más de 300 páginas: es demasiado para separar de una");
  EXPECT_FALSE(fs::exists(dir / "largo (páginas)"));

  const fs::path empty = pdf("vacio", build_pdf({}));
  auto made = run("pdf_split", {empty});
  ASSERT_TRUE(made.has_value()) << made.error();
  // A document without pages is not an error: the answer is an empty list, and the folder is made
  // nonetheless.
  EXPECT_TRUE(made->empty());
  EXPECT_TRUE(fs::is_directory(dir / "vacio (páginas)"));

  // A trailer without /Size: qpdf reads it, but writes none either unless
  // one is put in, and its page files would need repairing.
  std::string sizeless = build_pdf({{"sin tamaño"}});
  // The erased text is 8 bytes long with its final space. The 6 is one more than the highest
  // object number, which is what the key holds.
  sizeless.replace(sizeless.find("/Size 6 "), 8, "");
  auto pages = run("pdf_split", {pdf("sin size.pdf", sizeless)});
  ASSERT_TRUE(pages.has_value()) << pages.error();
  auto page = open_pdf(pages->front());
  EXPECT_TRUE(page->getTrailer().hasKey("/Size"));
  // A reader that had to repair the file would have recorded a warning, even though open_pdf keeps
  // warnings from being printed.
  EXPECT_FALSE(page->anyWarnings());

  const fs::path junk = pdf("roto.pdf", "%PDF-1.4\nbasura");
  EXPECT_TRUE(run("pdf_split", {junk}).error().starts_with(fmt::format("No pude abrir {}: ", junk.string())));
  EXPECT_FALSE(fs::exists(dir / "roto (páginas)"));
  for (const auto& [name, bytes] : no_catalogue_pdfs()) {
    EXPECT_EQ(run("pdf_split", {pdf(name, bytes)}).error(), "No encontré el catálogo del PDF") << name;
    // Both kinds of bad catalogue are found before the output folder is made.
    EXPECT_FALSE(fs::exists(dir / (fs::path(name).stem().string() + " (páginas)"))) << name;
  }
}

TEST_F(PdfTasks, EveryPageFilePassesQpdfsCheck) {
  std::string sizeless = build_pdf({{"sin tamaño"}});
  sizeless.replace(sizeless.find("/Size 6 "), 8, "");
  std::vector<std::pair<std::string, std::string>> sources{
      {"uno.pdf", build_pdf({{"uno"}})},
      {"libro.pdf", build_pdf({{"pagina uno"}, {"pagina dos"}, {"pagina tres"}})},
      {"en blanco.pdf", build_pdf({{}, {}})},
      {"heredado.pdf", inherited_pdf()},
      {"sin size.pdf", sizeless},
      {"hoja en el arbol.pdf", tree_node_as_page_pdf(false)},
      {"hoja en una rama.pdf", tree_node_as_page_pdf(true)},
      {"clave corta.pdf", mismatched_key_length_pdf(build_pdf({{"cifrada uno"}, {"cifrada dos"}}))},
  };
  // And what the PDF tasks write themselves.
  write_png(t.file("docs/imagenes/foto.png", ""), gradient(20, 10));
  auto from_images = run("img_pdf", {dir / "imagenes"});
  ASSERT_TRUE(from_images.has_value()) << from_images.error();
  auto merged = run("pdf_merge", {pdf("a.pdf", inherited_pdf()), pdf("b.pdf", build_pdf({{"b"}}))});
  ASSERT_TRUE(merged.has_value()) << merged.error();
  // The outputs of the other two tasks go in as sources, so what those tasks write also has to
  // survive a split.
  std::vector<fs::path> inputs{from_images->front(), merged->front()};
  for (const auto& [name, bytes] : sources) inputs.push_back(pdf(name, bytes));
  // The source with the altered key length has to pass the check itself, or a complaint about its
  // pages could not be blamed on the split.
  ASSERT_EQ(qpdf_check(dir / "clave corta.pdf"), "");
  for (const fs::path& input : inputs) {
    auto made = run("pdf_split", {input});
    ASSERT_TRUE(made.has_value()) << input << ": " << made.error();
    // Without this, a split that returned no pages would pass, because the loop below would have
    // nothing to check.
    EXPECT_FALSE(made->empty()) << input;
    for (const fs::path& page : *made) {
      EXPECT_EQ(qpdf_check(page), "") << page;
      auto doc = open_pdf(page);
      EXPECT_EQ(doc->getAllPages().size(), 1u) << page;
      EXPECT_EQ(doc->getRoot().getKey("/Pages").getKey("/Count").getIntValue(), 1) << page;
    }
  }
  // The page that was a tree node keeps its content and its size.
  auto leaf = open_pdf(dir / "hoja en el arbol (páginas)" / "página 001.pdf");
  Object page = pages_of(*leaf).front();
  EXPECT_NE(stream_text(page.getKey("/Contents")).find("(la hoja)"), std::string::npos);
  EXPECT_EQ(numbers(page.getKey("/MediaBox")), (std::vector<double>{0, 0, 200, 300}));
  // Pages of a document that opens without a password are written in the
  // clear, as qpdf's own split writes them.
  auto clear = open_pdf(dir / "clave corta (páginas)" / "página 002.pdf");
  // An encrypted page that opens with an empty password would read just as well, so the absence of
  // encryption is checked apart from the text.
  EXPECT_FALSE(clear->isEncrypted());
  EXPECT_NE(stream_text(pages_of(*clear).front().getKey("/Contents")).find("(cifrada dos)"), std::string::npos);
}

TEST(PdfSplitPages, AllButThePageBeingMade) {
  // Given the page count and the page to keep, it returns the numbers of the pages to leave out,
  // counted from 1 and in rising order. With 4 pages and page 2 kept, those are 1, 3 and 4; a
  // single-page document has none.
  EXPECT_EQ(collect_split_pages(4, 2), (std::vector<std::size_t>{1, 3, 4}));
  EXPECT_EQ(collect_split_pages(1, 1), std::vector<std::size_t>{});
  EXPECT_EQ(collect_split_pages(3, 3), (std::vector<std::size_t>{1, 2}));
}

}  // namespace
}  // namespace velko
