#include "files/pdf_tasks.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/image/image.hpp"
#include "common/text.hpp"
#include "documents/sheets/compound_file.hpp"
#include "files/image_tasks.hpp"
#include "files/library_reasons.hpp"
#include "files/output_naming.hpp"

namespace velko {
namespace fs = std::filesystem;
using Object = QPDFObjectHandle;

namespace {

constexpr std::string_view kImageExtensions[] = {"jpg", "jpeg", "png", "webp", "bmp", "gif", "tif", "tiff"};
constexpr std::string_view kPdfExtensions[] = {"pdf"};
constexpr int kJpegQuality = 88;
constexpr float kPixelsPerInch = 150.0f;
constexpr char kNewDocumentVersion[] = "1.5";

std::string display(const fs::path& path) { return lossy_utf8(path.native()); }

// A write of the task's new file that failed, with the system's text.
class WriteFailure final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's text of a failed write; our own words for what qpdf raised
// once the inputs were open (a damaged stream is read only then).
std::string pdf_error_text(const std::exception& error) {
  if (dynamic_cast<const WriteFailure*>(&error) != nullptr) return error.what();
  return fmt::format("No pude procesar el PDF: {}", qpdf_reason(error));
}

// qpdf's Flate level is process-wide: set once, before any document is
// written.
void prepare_qpdf() {
  static std::once_flag once;
  std::call_once(once, [] { Pl_Flate::setCompressionLevel(9); });
}

std::unique_ptr<QPDF> new_document() {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  return pdf;
}

// A document parsed from the file's bytes. qpdf reads objects and stream
// data from them lazily, so they live as long as the document.
struct LoadedPdf {
  std::unique_ptr<std::string> bytes;
  std::unique_ptr<QPDF> pdf;
};

// A document that needs a password is said as read_file says it when it is
// the task's only input, and by its name among others.
std::expected<LoadedPdf, std::string> load_pdf(const TaskInput& input, bool alone) {
  const fs::path& path = input.path;
  const auto fail = [&](const std::string& why) {
    return std::unexpected(fmt::format("No pude abrir {}: {}", display(path), why));
  };
  auto bytes = read_task_input(input);
  if (!bytes) return fail(bytes.error());
  LoadedPdf loaded{std::make_unique<std::string>(std::move(*bytes)), new_document()};
  try {
    loaded.pdf->processMemoryFile(display(path).c_str(), loaded.bytes->data(), loaded.bytes->size());
  } catch (const std::exception& error) {
    if (alone && is_qpdf_password_failure(error)) return std::unexpected(std::string(kPasswordProtectedText));
    return fail(qpdf_reason(error));
  }
  // Without a catalogue nothing in the file can be reached.
  if (!loaded.pdf->getTrailer().getKey("/Root").isDictionary()) {
    return std::unexpected(std::string("No encontré el catálogo del PDF"));
  }
  return loaded;
}

// QPDFWriter's output into the task's new file in 64 KiB writes; a failed
// write throws, which ends QPDFWriter::write.
class FilePipeline final : public Pipeline {
 public:
  explicit FilePipeline(OutputFile& file) : Pipeline("output file", nullptr), file_(file) {}
  void write(unsigned char const* data, size_t length) override {
    buffer_.append(reinterpret_cast<const char*>(data), length);
    if (buffer_.size() >= kChunk) flush();
  }
  void finish() override { flush(); }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  void flush() {
    if (auto wrote = file_.write_all(buffer_); !wrote) throw WriteFailure(wrote.error());
    buffer_.clear();
  }
  OutputFile& file_;
  std::string buffer_;
};

enum class SaveKind { new_document, page_of_source };

// Saves the document into `file`. Unfiltered streams are Flate-compressed;
// a page cut out of a source keeps its filtered streams as they are, without
// the source's encryption; a new document is at least version 1.5.
std::expected<void, std::string> write_pdf(QPDF& pdf, OutputFile& file, SaveKind kind) {
  try {
    FilePipeline pipeline(file);
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipeline);
    if (kind == SaveKind::new_document) writer.setMinimumPDFVersion(kNewDocumentVersion);
    if (kind == SaveKind::page_of_source) {
      writer.setDecodeLevel(qpdf_dl_none);
      // A source that opened is written in the clear, as qpdf's own split
      // does: encrypting a page again from the source's dictionary spoils
      // every stream when its key length does not fit its cipher.
      writer.setPreserveEncryption(false);
    }
    writer.write();
  } catch (const std::exception& error) {
    return std::unexpected(pdf_error_text(error));
  }
  return {};
}

std::expected<fs::path, std::string> save_pdf(QPDF& pdf, const fs::path& folder, std::string_view stem, SaveKind kind) {
  return write_output_file(folder, stem, "pdf", [&](OutputFile& file) { return write_pdf(pdf, file, kind); });
}

Object name(const char* text) { return Object::newName(text); }

// One image as a page of its own: the JPEG as an image stream, drawn over
// the whole page at 150 pixels per inch.
std::expected<Object, std::string> add_image_page(QPDF& pdf, Object tree, const TaskInput& input) {
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<Buffer> jpeg_data;
  {
    auto decoded = decode_task_image(input);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // Only one copy of the pixels is kept, and only until it is encoded.
    const Image rgb = decoded->type == ColorType::rgb8 ? std::move(*decoded) : to_rgb8(*decoded);
    *decoded = Image{};
    auto jpeg = encode_jpeg(rgb, kJpegQuality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    width = rgb.width;
    height = rgb.height;
    jpeg_data = std::make_shared<Buffer>(jpeg->size());
    std::memcpy(jpeg_data->getBuffer(), jpeg->data(), jpeg->size());
  }
  Object image = pdf.newStream();
  image.replaceStreamData(jpeg_data, name("/DCTDecode"), Object::newNull());
  Object image_dict = image.getDict();
  image_dict.replaceKey("/Type", name("/XObject"));
  image_dict.replaceKey("/Subtype", name("/Image"));
  image_dict.replaceKey("/Width", Object::newInteger(width));
  image_dict.replaceKey("/Height", Object::newInteger(height));
  image_dict.replaceKey("/ColorSpace", name("/DeviceRGB"));
  image_dict.replaceKey("/BitsPerComponent", Object::newInteger(8));

  // Points, in single precision, written in their shortest form.
  const std::string page_width = fmt::format("{}", static_cast<float>(width) * 72.0f / kPixelsPerInch);
  const std::string page_height = fmt::format("{}", static_cast<float>(height) * 72.0f / kPixelsPerInch);
  Object content = pdf.newStream(fmt::format("q\n{} 0 0 {} 0 0 cm\n/Im0 Do\nQ\n", page_width, page_height));

  Object xobjects = Object::newDictionary();
  xobjects.replaceKey("/Im0", image);
  Object resources = Object::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  Object page = Object::newDictionary();
  page.replaceKey("/Type", name("/Page"));
  page.replaceKey("/Parent", tree);
  page.replaceKey("/Contents", content);
  page.replaceKey("/MediaBox",
                  Object::newArray(std::vector<Object>{Object::newInteger(0), Object::newInteger(0),
                                                       Object::newReal(page_width), Object::newReal(page_height)}));
  page.replaceKey("/Resources", resources);
  return pdf.makeIndirectObject(page);
}

// Keys of a page-tree node that describe the tree itself.
bool is_tree_key(const std::string& key) {
  return key == "/Type" || key == "/Kids" || key == "/Count" || key == "/Parent";
}

bool is_tree_node(Object node) {
  return node.isDictionary() && (node.getKey("/Type").isNameAndEquals("/Pages") || node.hasKey("/Kids"));
}

// A tree whose only node holds a page's own content, without kids, is
// that page; handing its size and resources down would drop them.
bool tree_is_the_page(Object tree) { return !tree.getKey("/Kids").isArray() && tree.hasKey("/Contents"); }

// The pages of `in`, in order; a tree that is itself the page is typed as
// one, in place, so that links to it land on its copy.
std::vector<Object> pages_to_copy(QPDF& in, Object in_tree) {
  if (!tree_is_the_page(in_tree)) {
    // Sizes, rotation and resources inherited from the tree's nodes stay
    // behind with them: each page gets its own before it is copied.
    in.pushInheritedAttributesToPage();
    return in.getAllPages();
  }
  in_tree.replaceKey("/Type", Object::newName("/Page"));
  in_tree.removeKey("/Count");
  return {in_tree};
}

// Copies `pages` of `in`, in order, to the end of `kids` under `tree`.
// qpdf turns a reference to a page it has not copied yet into null, so the
// annotations (where links to other pages live) are copied once all the
// pages are, and then point at the copies.
void copy_pages(QPDF& out, QPDF& in, const std::vector<Object>& pages, Object tree, Object& kids) {
  std::vector<std::pair<Object, Object>> annotations;
  for (Object page : pages) {
    Object annots = page.getKey("/Annots");
    if (!annots.isNull()) page.removeKey("/Annots");
    Object copy = out.copyForeignObject(page);
    copy.replaceKey("/Parent", tree);
    kids.appendItem(copy);
    if (!annots.isNull()) annotations.emplace_back(copy, annots);
  }
  for (auto& [copy, annots] : annotations) {
    copy.replaceKey("/Annots", out.copyForeignObject(annots.isIndirect() ? annots : in.makeIndirectObject(annots)));
  }
}

// Adds to `tree` the keys of every page-tree node of `in_tree` (the root,
// then the nodes below it in order) but the tree's own and those `tree`
// already has: earlier inputs and higher nodes win.
void copy_tree_node_keys(QPDF& out, QPDF& in, Object in_tree, Object& tree) {
  Object extra = Object::newDictionary();
  std::vector<Object> stack{in_tree};
  std::set<QPDFObjGen> seen;
  while (!stack.empty()) {
    Object node = stack.back();
    stack.pop_back();
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
    for (const auto& key : node.getKeys()) {
      if (!is_tree_key(key) && !tree.hasKey(key) && !extra.hasKey(key)) extra.replaceKey(key, node.getKey(key));
    }
    Object kids = node.getKey("/Kids");
    if (!kids.isArray()) continue;
    for (int i = kids.getArrayNItems(); i-- > 0;) {
      if (Object kid = kids.getArrayItem(i); is_tree_node(kid)) stack.push_back(kid);
    }
  }
  if (extra.getKeys().empty()) return;
  Object copied = out.copyForeignObject(in.makeIndirectObject(extra));
  for (const auto& key : copied.getKeys()) tree.replaceKey(key, copied.getKey(key));
}

// The catalogue of `first` but its page tree and outline, copied after the
// pages so that what it points at (the open action, destinations, form
// fields) is the copied pages and annotations, not duplicates.
void copy_catalogue(QPDF& out, QPDF& first, Object tree) {
  Object catalogue = first.getRoot().shallowCopy();
  catalogue.removeKey("/Pages");
  catalogue.removeKey("/Outlines");
  Object copy = out.copyForeignObject(first.makeIndirectObject(catalogue));
  copy.replaceKey("/Pages", tree);
  out.getTrailer().replaceKey("/Root", copy);
}

// A reference taken out of a dictionary (by key) or an array (at index)
// while one page's file is written, and put back afterwards.
struct TakenReference {
  Object holder;
  std::string key;
  int index;
  Object value;
};

// Takes every reference to one of `pages` out of the dictionaries and
// arrays reachable from the trailer (outline destinations, links, form
// fields, named destinations). Nothing of those pages can then be reached,
// and qpdf writes only what can.
std::vector<TakenReference> take_page_references(QPDF& pdf, const std::set<QPDFObjGen>& pages) {
  const auto refers_to_page = [&](Object value) { return value.isIndirect() && pages.contains(value.getObjGen()); };
  std::vector<TakenReference> taken;
  std::set<QPDFObjGen> seen;
  std::vector<Object> stack{pdf.getTrailer()};
  const auto visit = [&](Object& value) {
    if (value.isDictionary() || value.isArray() || value.isStream()) stack.push_back(value);
  };
  while (!stack.empty()) {
    Object object = std::move(stack.back());
    stack.pop_back();
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second) continue;
    if (object.isStream()) object = object.getDict();
    if (object.isDictionary()) {
      for (const auto& key : object.getKeys()) {
        Object value = object.getKey(key);
        if (refers_to_page(value)) {
          taken.push_back({object, key, -1, value});
          object.removeKey(key);
        } else {
          visit(value);
        }
      }
    } else if (object.isArray()) {
      for (int i = 0; i < object.getArrayNItems();) {
        Object item = object.getArrayItem(i);
        if (refers_to_page(item)) {
          taken.push_back({object, {}, i, item});
          object.eraseItem(i);
        } else {
          visit(item);
          ++i;
        }
      }
    }
  }
  return taken;
}

void put_back(const std::vector<TakenReference>& taken) {
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    Object holder = it->holder;
    if (it->index < 0) {
      holder.replaceKey(it->key, it->value);
    } else {
      holder.insertItem(it->index, it->value);
    }
  }
}

// A key of a dictionary as it was, absent or not.
struct KeptKey {
  std::string key;
  Object value;
};

KeptKey keep_key(Object dictionary, const std::string& key) { return {key, dictionary.getKey(key)}; }

void restore_key(Object dictionary, KeptKey kept) {
  if (kept.value.isNull()) {
    dictionary.removeKey(kept.key);
  } else {
    dictionary.replaceKey(kept.key, kept.value);
  }
}

// What cutting the page tree down to one page changed.
struct TreeCut {
  std::vector<KeptKey> tree_keys;
  std::vector<KeptKey> page_keys;
  bool own_node = false;
};

// Leaves `page` the only page under the catalogue's tree. When the page is
// the tree's node itself, a node of its own goes above it and the page is
// typed as a page: pointing the node at itself would make the tree a loop.
TreeCut cut_tree_to(QPDF& pdf, Object tree, Object page) {
  TreeCut cut;
  cut.page_keys = {keep_key(page, "/Parent")};
  Object node = tree;
  if (page.getObjGen() == tree.getObjGen()) {
    cut.own_node = true;
    cut.page_keys.push_back(keep_key(page, "/Type"));
    cut.page_keys.push_back(keep_key(page, "/Count"));
    cut.page_keys.push_back(keep_key(page, "/Kids"));
    page.replaceKey("/Type", Object::newName("/Page"));
    page.removeKey("/Count");
    page.removeKey("/Kids");
    node = pdf.makeIndirectObject(Object::newDictionary());
    node.replaceKey("/Type", Object::newName("/Pages"));
    pdf.getRoot().replaceKey("/Pages", node);
  } else {
    cut.tree_keys = {keep_key(tree, "/Kids"), keep_key(tree, "/Count")};
  }
  node.replaceKey("/Kids", Object::newArray(std::vector<Object>{page}));
  node.replaceKey("/Count", Object::newInteger(1));
  page.replaceKey("/Parent", node);
  return cut;
}

void restore_tree(QPDF& pdf, Object tree, Object page, const TreeCut& cut) {
  for (const KeptKey& kept : cut.page_keys) restore_key(page, kept);
  for (const KeptKey& kept : cut.tree_keys) restore_key(tree, kept);
  if (cut.own_node) pdf.getRoot().replaceKey("/Pages", tree);
}

}  // namespace

FileTaskResult task_img_pdf(const std::vector<fs::path>& paths) { return task_img_pdf(open_unguarded_inputs(paths)); }

FileTaskResult task_pdf_merge(const std::vector<fs::path>& paths) {
  return task_pdf_merge(open_unguarded_inputs(paths));
}

FileTaskResult task_pdf_split(const fs::path& path) { return task_pdf_split(open_unguarded_input(path)); }

FileTaskResult task_img_pdf(std::span<const TaskInput> given, const LinkJudge& judge) {
  prepare_qpdf();
  const auto inputs = expand_task_inputs(given, kImageExtensions, judge);
  if (inputs.empty()) return std::unexpected(std::string("No hay imágenes"));
  try {
    auto pdf = new_document();
    pdf->emptyPDF();
    Object tree = pdf->getRoot().getKey("/Pages");
    Object kids = Object::newArray();
    for (const auto& input : inputs) {
      auto page = add_image_page(*pdf, tree, input);
      if (!page) return std::unexpected(std::move(page.error()));
      kids.appendItem(*page);
    }
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", Object::newInteger(kids.getArrayNItems()));
    const std::string stem = inputs.size() == 1 ? file_stem_or_default(inputs.front().path) : "imágenes unidas";
    auto saved = save_pdf(*pdf, parent_or_current(inputs.front().path), stem, SaveKind::new_document);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return std::vector<fs::path>{std::move(*saved)};
  } catch (const std::exception& error) {
    return std::unexpected(pdf_error_text(error));
  }
}

FileTaskResult task_pdf_merge(std::span<const TaskInput> given, const LinkJudge& judge) {
  prepare_qpdf();
  const auto inputs = expand_task_inputs(given, kPdfExtensions, judge);
  if (inputs.empty()) return std::unexpected(std::string("No hay PDFs"));
  // Every input stays loaded until the output is written: qpdf reads the
  // data of copied streams from their sources only then.
  std::vector<LoadedPdf> documents;
  documents.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto document = load_pdf(input, inputs.size() == 1);
    if (!document) return std::unexpected(std::move(document.error()));
    documents.push_back(std::move(*document));
  }
  try {
    auto out = new_document();
    out->emptyPDF();
    Object tree = out->getRoot().getKey("/Pages");
    Object kids = Object::newArray();
    bool any_tree = false;
    for (auto& document : documents) {
      QPDF& in = *document.pdf;
      Object in_tree = in.getRoot().getKey("/Pages");
      if (!in_tree.isDictionary()) continue;
      any_tree = true;
      const bool own_page = tree_is_the_page(in_tree);
      copy_pages(*out, in, pages_to_copy(in, in_tree), tree, kids);
      // A node that is the page has only the page's own keys.
      if (!own_page) copy_tree_node_keys(*out, in, in_tree, tree);
    }
    if (!any_tree) return std::unexpected(std::string("No encontré páginas"));
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", Object::newInteger(kids.getArrayNItems()));
    copy_catalogue(*out, *documents.front().pdf, tree);
    auto saved = save_pdf(*out, parent_or_current(inputs.front().path), "PDFs unidos", SaveKind::new_document);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return std::vector<fs::path>{std::move(*saved)};
  } catch (const std::exception& error) {
    return std::unexpected(pdf_error_text(error));
  }
}

std::vector<std::size_t> collect_split_pages(std::size_t count, std::size_t page) {
  std::vector<std::size_t> pages;
  pages.reserve(count);
  for (std::size_t n = 1; n <= count; ++n) {
    if (n != page) pages.push_back(n);
  }
  return pages;
}

FileTaskResult task_pdf_split(const TaskInput& input) {
  prepare_qpdf();
  const fs::path& path = input.path;
  auto document = load_pdf(input, true);
  if (!document) return std::unexpected(std::move(document.error()));
  try {
    QPDF& pdf = *document->pdf;
    Object tree = pdf.getRoot().getKey("/Pages");
    std::vector<Object> pages;
    if (tree.isDictionary()) {
      if (tree_is_the_page(tree)) {
        pages.push_back(tree);
      } else {
        pdf.pushInheritedAttributesToPage();
        pages = pdf.getAllPages();
      }
    }
    if (pages.size() > kMaxSplitPages) {
      return std::unexpected(std::string("Ese PDF tiene más de 300 páginas: es demasiado para separar de una"));
    }
    auto folder =
        create_output_folder(parent_or_current(path), fmt::format("{} (páginas)", file_stem_or_default(path)));
    if (!folder) return std::unexpected(std::move(folder.error()));
    // qpdf writes /Size into a trailer only where the source's has one.
    Object trailer = pdf.getTrailer();
    if (!trailer.hasKey("/Size")) trailer.replaceKey("/Size", Object::newInteger(0));

    // The one loaded document is cut to each page in turn (its tree to that
    // page, every reference to another page taken out), written, and put
    // back: copying the whole document for every page costs the number of
    // pages times its size.
    std::vector<fs::path> written;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      Object page = pages[i];
      TreeCut cut = cut_tree_to(pdf, tree, page);
      std::set<QPDFObjGen> others;
      for (const std::size_t n : collect_split_pages(pages.size(), i + 1)) others.insert(pages[n - 1].getObjGen());
      const auto taken = take_page_references(pdf, others);
      auto saved = save_pdf(pdf, *folder, fmt::format("página {:03}", i + 1), SaveKind::page_of_source);
      put_back(taken);
      restore_tree(pdf, tree, page, cut);
      if (!saved) return std::unexpected(std::move(saved.error()));
      written.push_back(std::move(*saved));
    }
    return written;
  } catch (const std::exception& error) {
    return std::unexpected(pdf_error_text(error));
  }
}

}  // namespace velko
