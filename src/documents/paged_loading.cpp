/*
 * Loads Word, PowerPoint and PDF files as paragraphs with page numbers and headings. The extension
 * picks the loader. The Office loaders open a zip package, decrypting it first if needed, and
 * stream its XML through a scanner that turns tags and text into paragraphs; the PDF loader reads
 * the whole file and splits the extracted page texts into lines. Work is charged to a read budget
 * along the way, and running out ends the load with an error instead of a shortened document.
 * Rereading a descriptor needs a rewind first, since earlier reads moved its offset.
 */
#include "documents/paged_loading.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "common/zip/zip_reader.hpp"
#include "documents/heading_level.hpp"
#include "documents/pdf_text.hpp"
#include "documents/sheets/compound_file.hpp"
#include "documents/sheets/encrypted_package.hpp"
#include "documents/sheets/package.hpp"
#include "documents/sheets/range_builder.hpp"
#include "documents/unicode_text.hpp"

namespace velko {

namespace {

constexpr std::uint64_t kBytesPerEstimatedPage = 3000;

std::string display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// One pass from left to right: text that was put in is not searched again. `from` must not be
// empty, or the search would stay at the same place forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out.append(to);
    at = found + from.size();
  }
  out.append(text, at);
  text = std::move(out);
}

// The tag's name: leading "<" and "/" dropped, up to a blank, "/" or ">".
std::string_view tag_name(std::string_view tag) {
  // "<w:p>" and "</w:p>" both give "w:p", so the caller has to look at the tag itself to tell
  // opening from closing.
  std::size_t start = 0;
  while (start < tag.size() && (tag[start] == '<' || tag[start] == '/')) ++start;
  std::size_t end = start;
  while (end < tag.size() && tag[end] != ' ' && tag[end] != '/' && tag[end] != '>') ++end;
  return tag.substr(start, end - start);
}

// Heading level a paragraph style stands for, or none.
std::optional<std::uint8_t> style_heading_level(std::string_view tag) {
  constexpr std::string_view kValue = "w:val=\"";
  // Stays empty when the tag has no w:val, and an empty style matches none of the names below.
  std::string_view value;
  if (const std::size_t found = tag.find(kValue); found != std::string_view::npos) {
    value = tag.substr(found + kValue.size());
    if (const std::size_t quote = value.find('"'); quote != std::string_view::npos) value = value.substr(0, quote);
  }
  const std::string style = documents::lower_case(value);
  if (style == "title" || style == "titulo" || style == "título") return std::uint8_t{1};
  for (const std::string_view prefix : {"heading", "ttulo", "titulo", "título"}) {
    if (!style.starts_with(prefix)) continue;
    // "heading2" gives level 2. A style with no digits, such as "heading", or with a number over
    // 255 counts as level 1, since the level must fit in eight bits.
    const std::string digits = digits_of_name(style);
    unsigned level = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || level > 255) {
      return std::uint8_t{1};
    }
    return static_cast<std::uint8_t>(level);
  }
  return std::nullopt;
}

// What a paragraph or a slide's line costs the read budget beyond its text,
// and what a table cell does: its place in the row being read and in the
// table's grid.
constexpr std::size_t kParagraphBudgetCost = sizeof(DocParagraph) + 16;
constexpr std::size_t kTableCellBudgetCost = sizeof(SheetCell) + sizeof(GridCell) + 16;

}  // namespace

// The state of one pass over a Word document's XML. Text gathers in `paragraph`; the closing w:p
// moves it into the document when outside tables and into `cell` when inside one. Closing tags
// then carry a cell into `row`, a row into `table_rows` and the rows into the document's tables.
struct WordScan {
  PagedDocument document;
  bool over_budget = false;

  // Once a charge is refused the scan stays over budget, and later calls return false without
  // charging again.
  bool charge(std::size_t bytes) {
    if (!over_budget && !charge_read_budget(bytes)) over_budget = true;
    return !over_budget;
  }
  std::string paragraph;
  bool in_text = false;
  // How many tables are open around the current tag; 0 is body text. Rows and cells are built at
  // depth 1 only.
  unsigned depth = 0;
  std::vector<std::vector<SheetCell>> table_rows;
  std::vector<SheetCell> row;
  std::string cell;
  // Set by w:pStyle and used up by the end of the same paragraph.
  std::optional<std::uint8_t> style_level;
  // Text of the body paragraphs kept so far. Table text isn't added, so a long table doesn't move
  // the page estimate.
  std::uint64_t body_bytes = 0;

  // 2999 bytes are still page 1 and 3000 begin page 2.
  std::uint64_t page() const { return body_bytes / kBytesPerEstimatedPage + 1; }

  void end_paragraph() {
    std::string text = documents::collapse_white_space(paragraph);
    paragraph.clear();
    if (depth == 0) {
      if (!text.empty() && charge(kParagraphBudgetCost + text.size())) {
        DocParagraph out;
        // The style decides before the wording does; heading_level is asked only when the style
        // gave no level.
        if (style_level) {
          out.heading = true;
          out.level = *style_level;
        } else if (const auto level = heading_level(text)) {
          out.heading = true;
          out.level = *level;
        }
        // Added before the page is taken, so a paragraph that crosses an estimated boundary gets
        // the page it ends on.
        body_bytes += text.size();
        out.page = page();
        out.text = std::move(text);
        document.paragraphs.push_back(std::move(out));
      }
    } else if (cell.empty()) {
      // A cell's first text goes in as it is. Later paragraphs of the cell, those of nested tables
      // among them, follow after a blank.
      cell = std::move(text);
    } else if (!text.empty()) {
      cell.push_back(' ');
      cell.append(text);
    }
    // Cleared for empty paragraphs and table cells too, or their style would pass to the next
    // paragraph.
    style_level.reset();
  }

  void end_table() {
    // A table without rows leaves neither a grid nor a marker, which keeps the marker numbers
    // equal to positions in `tables`.
    if (table_rows.empty()) return;
    document.tables.push_back(CellGrid(std::move(table_rows)));
    table_rows.clear();
    // The table is already in the list, so its size is the table's 1-based number: the first one
    // gives "[tabla 1]".
    document.paragraphs.push_back(DocParagraph{fmt::format("[tabla {}]", document.tables.size()), page(), false, 0});
  }

  void on_tag(std::string_view tag) {
    const std::string_view name = tag_name(tag);
    const bool closing = tag.starts_with("</");
    const bool self_closing = tag.ends_with("/>");
    if (over_budget) return;
    if (name == "w:t") {
      // "<w:t/>" has no closing tag to follow; treating it as open would let the text after it in.
      in_text = !closing && !self_closing;
    } else if (name == "w:tab") {
      // The tab becomes a blank so that the words on its two sides stay apart.
      if (!closing) paragraph.push_back(' ');
    } else if (name == "w:p") {
      if (closing) end_paragraph();
    } else if (name == "w:pStyle") {
      style_level = style_heading_level(tag);
    } else if (name == "w:tbl") {
      if (!closing) {
        if (depth == 0) {
          // Drops rows left from before, so the outermost table starts empty. A nested table only
          // raises the depth and its text ends up in the enclosing cell.
          table_rows.clear();
          depth = 1;
        } else {
          ++depth;
        }
      } else if (depth >= 2) {
        --depth;
      } else {
        // Also reached by a closing tag with no table open, which keeps the unsigned depth from
        // wrapping below zero.
        end_table();
        depth = 0;
      }
    } else if (name == "w:tr") {
      // Rows of nested tables close at depth 2 or more and are ignored.
      if (closing && depth == 1) {
        table_rows.push_back(std::move(row));
        row.clear();
      }
    } else if (name == "w:tc") {
      if (closing && depth == 1) {
        // The text was charged once as it was read; this charge covers its place in the grid.
        if (charge(kTableCellBudgetCost + cell.size())) {
          row.push_back(cell.empty() ? SheetCell::empty() : SheetCell::text(std::move(cell)));
        }
        // Needed after the move as well, since a moved-from string has no promised content and
        // end_paragraph tests whether `cell` is empty.
        cell.clear();
      }
    }
  }
};

namespace {}  // namespace

std::string unescape_xml_entities(std::string_view text) {
  std::string out(text);
  if (out.find('&') == std::string::npos) return out;
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  // Must come last: "&amp;lt;" has to end as "&lt;", and replacing the ampersand earlier would
  // turn it into "<".
  replace_all(out, "&amp;", "&");
  return out;
}

// Digits are joined wherever they stand, so "a1b2" gives "12".
std::string digits_of_name(std::string_view name) {
  std::string digits;
  for (const char c : name) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// "ppt/slides/slide12.xml" gives 12. A name without digits, or with a number too large for 32
// bits, gives 0 and so sorts first.
std::uint32_t number_in_name(std::string_view name) {
  const std::string digits = digits_of_name(name);
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
  return number;
}

// The prefix leaves out the relationship parts, such as "ppt/slides/_rels/slide1.xml.rels".
bool is_slide_entry(std::string_view name) { return name.starts_with("ppt/slides/slide") && name.ends_with(".xml"); }

std::vector<std::string> collect_slide_entries(const ZipArchive& archive) {
  std::vector<std::string> names;
  for (const auto& entry : archive.entries()) {
    if (is_slide_entry(entry.name)) names.push_back(entry.name);
  }
  return names;
}

// Compares numbers, not text, so slide10 comes after slide2. Equal numbers keep their order in the
// archive.
void sort_by_number_in_name(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return number_in_name(a) < number_in_name(b); });
}

// Returned without its dot and in lower case: "Informe.PDF" gives "pdf". A name whose only dot
// comes first, such as ".pdf", has no extension.
std::string lowercase_extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return to_lower_unicode(lossy_utf8(std::string_view(name).substr(dot + 1)));
}

// Both callbacks hold `this`, so they are valid only while the scanner stays at the same address.
WordScanner::WordScanner()
    : scan_(std::make_unique<WordScan>()),
      tags_(
          [this](std::string_view run) {
            // Text outside w:t is dropped, such as the line breaks between elements.
            if (!scan_->in_text || scan_->over_budget) return;
            // The paragraph being built counts as it grows.
            if (scan_->charge(run.size())) scan_->paragraph.append(unescape_xml_entities(run));
          },
          [this](std::string_view tag) { scan_->on_tag(tag); }) {}

// Defined here, where WordScan is complete, because deleting it needs the full type.
WordScanner::~WordScanner() = default;

// Pieces that arrive after the budget ran out are ignored; the caller learns of it from
// over_budget.
void WordScanner::feed(std::string_view piece) {
  if (!scan_->over_budget) tags_.feed(piece);
}

bool WordScanner::over_budget() const { return scan_->over_budget; }

// Call once, after the last piece: the document is moved out. A paragraph whose closing tag didn't
// arrive is not in it.
PagedDocument WordScanner::finish() {
  scan_->document.kind = "Word";
  scan_->document.unit = "página aprox.";
  return std::move(scan_->document);
}

PagedDocument scan_word_document(std::string_view xml) {
  WordScanner scanner;
  scanner.feed(xml);
  return scanner.finish();
}

// Unlike the Word scanner, this one takes the text between tags whatever element holds it, and
// leaves the budget flag set once a charge is refused. A closing a:p turns the buffer into a
// paragraph.
SlideScanner::SlideScanner()
    : tags_(
          [this](std::string_view run) {
            if (over_budget_) return;
            if (!charge_read_budget(run.size())) {
              over_budget_ = true;
              return;
            }
            buffer_.append(unescape_xml_entities(run));
          },
          [this](std::string_view tag) {
            if (over_budget_) return;
            if (tag == "</a:p>") {
              // Collapsing also removes the white space between tags that was gathered along with
              // the text.
              std::string text = documents::collapse_white_space(buffer_);
              buffer_.clear();
              if (text.empty()) return;
              if (!charge_read_budget(kParagraphBudgetCost + text.size())) {
                over_budget_ = true;
                return;
              }
              paragraphs_.push_back(std::move(text));
            } else if ((tag.size() >= 5 && tag.starts_with("<a:br")) ||
                       (tag.size() >= 6 && tag.starts_with("<w:tab"))) {
              // A break or tab stands between words, so it leaves a blank.
              buffer_.push_back(' ');
            }
          }) {}

void SlideScanner::feed(std::string_view piece) {
  if (!over_budget_) tags_.feed(piece);
}

std::vector<std::string> SlideScanner::finish() { return std::move(paragraphs_); }

std::vector<std::string> scan_slide_paragraphs(std::string_view xml) {
  SlideScanner scanner;
  scanner.feed(xml);
  return scanner.finish();
}

namespace {

// A page's lines, trimmed, empty ones skipped.
std::vector<std::string_view> page_lines(std::string_view rest) {
  // The lines are views into the argument, so the page's text must outlive them.
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    // Without another line feed the line is all that was left, and the empty rest ends the loop.
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    if (line.ends_with('\r') && feed != std::string_view::npos) line.remove_suffix(1);
    line = documents::trim_white_space(line);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// `pages` stays 0 here; whoever knows the file's page count sets it.
PagedDocument empty_pdf_document() {
  PagedDocument document;
  document.kind = "PDF";
  document.unit = "página";
  return document;
}

// The lines of some pages as paragraphs, none of them a heading.
PagedDocument pdf_document_from_some_pages(const std::vector<PdfPageText>& page_texts) {
  std::vector<std::vector<std::string_view>> pages;
  std::size_t line_count = 0;
  for (const auto& page : page_texts) {
    pages.push_back(page_lines(page.text));
    line_count += pages.back().size();
  }
  PagedDocument document = empty_pdf_document();
  // A refused charge returns a document without paragraphs. load_pdf tells it from a PDF without
  // text by asking read_budget_exceeded afterwards.
  if (!charge_read_budget(line_count * kParagraphBudgetCost)) return document;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // The number comes from the page itself, not from its place in the list, since the selection
    // may start anywhere in the file.
    for (const auto line : pages[i]) document.paragraphs.push_back({std::string(line), page_texts[i].number, false, 0});
  }
  return document;
}

}  // namespace

// Works in two passes, because a line's heading test depends on how many pages repeat it. The
// first counts the pages for each line and the second makes the paragraphs. Running headers stay
// in the text but aren't headings.
PagedDocument pdf_document_from_pages(const std::vector<std::string>& page_texts) {
  std::size_t line_count = 0;
  std::vector<std::vector<std::string_view>> pages(page_texts.size());
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    pages[i] = page_lines(page_texts[i]);
    line_count += pages[i].size();
  }
  // A line on three pages or more is a running header or footer.
  std::unordered_map<std::string_view, std::size_t> pages_with_line;
  std::unordered_set<std::string_view> seen_on_page;
  for (const auto& lines : pages) {
    seen_on_page.clear();
    for (const auto line : lines) {
      // A line counts once per page: twice on page 1 and once on page 2 makes 2, so it may still
      // be a heading.
      if (seen_on_page.insert(line).second) ++pages_with_line[line];
    }
  }
  PagedDocument document = empty_pdf_document();
  // Pages without text are counted too, though no paragraph carries their number.
  document.pages = page_texts.size();
  // Each line becomes a paragraph: counted before any is made.
  if (!charge_read_budget(line_count * kParagraphBudgetCost)) return document;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (const auto line : pages[i]) {
      DocParagraph paragraph{std::string(line), i + 1, false, 0};
      if (pages_with_line[line] < 3) {
        if (const auto level = heading_level(line)) {
          paragraph.heading = true;
          paragraph.level = *level;
        }
      }
      document.paragraphs.push_back(std::move(paragraph));
    }
  }
  return document;
}

namespace {

// The package of a password-protected document, read again from its start.
std::expected<std::string, std::string> decrypted_package(int fd) {
  // The check for encryption has read the file to its end, so the offset must go back before the
  // second read. A failure here is reported as a password-protected file.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(std::string(kPasswordProtectedText));
  auto bytes = read_whole_open_file(fd, kDefaultReadBudgetBytes);
  if (!bytes) return std::unexpected(std::string(kPasswordProtectedText));
  return decrypt_office_package(*bytes);
}

std::expected<ZipArchive, std::string> open_package(int fd, const std::filesystem::path& path, bool word) {
  // The archive gets a duplicate descriptor, so `fd` stays open for the checks below. Both share
  // one file offset.
  auto archive = ZipArchive::open(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (archive) return std::move(*archive);
  // A read error says nothing about the format, so it is returned before the file is examined for
  // encryption.
  if (archive.error().kind == ZipError::Kind::io) {
    if (!word) return std::unexpected(std::move(archive.error().text));
    return std::unexpected(fmt::format("No pude abrir {}: {}", display(path), archive.error().text));
  }
  // A password-protected document is a compound file, not a package: one
  // encrypted with the formats' default password opens as office suites
  // open it.
  std::string damage = std::move(archive.error().text);
  if (is_password_protected(fd)) {
    auto package = decrypted_package(fd);
    if (!package) return std::unexpected(std::move(package.error()));
    auto decrypted = ZipArchive::from_memory(std::move(*package));
    if (decrypted) return std::move(*decrypted);
    // From here the decrypted package is what failed to open, so its error replaces the first one.
    damage = std::move(decrypted.error().text);
  }
  if (!word) return std::unexpected(fmt::format("El archivo está dañado: {}", damage));
  return std::unexpected(fmt::format("El archivo está dañado o no es de Office: {}", damage));
}

std::expected<PagedDocument, std::string> load_word(int fd, const std::filesystem::path& path) {
  auto archive = open_package(fd, path, true);
  if (!archive) return std::unexpected(std::move(archive.error()));
  WordScanner scanner;
  // Returning false stops the stream, so the rest of a document over budget isn't unpacked.
  auto streamed = stream_text_entry(*archive, "word/document.xml", [&](std::string_view piece) {
    scanner.feed(piece);
    return !scanner.over_budget();
  });
  // Checked before the stream's own result, so that a stop caused by the budget is reported as
  // such.
  if (scanner.over_budget()) return std::unexpected(std::string(kReadBudgetText));
  if (!streamed) return std::unexpected(std::move(streamed.error().text));
  return scanner.finish();
}

std::expected<PagedDocument, std::string> load_presentation(int fd, const std::filesystem::path& path) {
  auto archive = open_package(fd, path, false);
  if (!archive) return std::unexpected(std::move(archive.error()));
  std::vector<std::string> slides = collect_slide_entries(*archive);
  // The page numbers below come from this order, not from the file names: slide1 and slide3 alone
  // become pages 1 and 2.
  sort_by_number_in_name(slides);
  PagedDocument document;
  document.kind = "PowerPoint";
  document.unit = "diapositiva";
  for (std::size_t k = 0; k < slides.size(); ++k) {
    // A new scanner for each slide keeps unfinished text from running into the next one.
    SlideScanner scanner;
    auto streamed = stream_text_entry(*archive, slides[k], [&](std::string_view piece) {
      scanner.feed(piece);
      return !scanner.over_budget();
    });
    if (scanner.over_budget()) return std::unexpected(std::string(kReadBudgetText));
    if (!streamed) return std::unexpected(std::move(streamed.error().text));
    bool first = true;
    for (auto& text : scanner.finish()) {
      // The first paragraph with text is the slide's heading at level 2. The others carry the same
      // level, which isn't read while `heading` is false.
      document.paragraphs.push_back(DocParagraph{std::move(text), k + 1, first, 2});
      first = false;
    }
  }
  return document;
}

// A document has at least one page: none means its page tree is damaged,
// and reading it as an empty document would report the failure as success.
constexpr std::string_view kPdfNoPagesText = "no encontré ninguna página";

// The file's version: its identity, size and modification time, and a
// digest of its bytes, since a rewrite within one tick of the file system's
// clock that keeps the size leaves the rest as it was.
std::string file_version(int fd, std::string_view bytes) {
  struct stat info {};
  // An empty version means the file couldn't be identified; load_pdf then leaves the path unset
  // too.
  if (::fstat(fd, &info) != 0) return {};
  return fmt::format("{}:{} {} {}.{:09} {:016x}", info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                     info.st_mtim.tv_nsec, std::hash<std::string_view>{}(bytes));
}

// With a range, only those pages become paragraphs and none is a heading; without one, the whole
// file is read and headings are looked for. `isolated` may be null.
std::expected<PagedDocument, std::string> load_pdf(int fd, const std::filesystem::path& path, IsolatedWork* isolated,
                                                   std::optional<std::pair<std::uint64_t, std::uint64_t>> range) {
  // The file is read here and the library runs on the bytes apart from the
  // program: it cannot take more time or memory than its limits allow.
  auto bytes = read_whole_open_file(fd, kDefaultReadBudgetBytes);
  if (!bytes) {
    // The size limit is recognised by its message and reported as the read budget running out.
    if (bytes.error() == file_too_large_text(kDefaultReadBudgetBytes))
      return std::unexpected(std::string(kReadBudgetText));
    return std::unexpected(fmt::format("No pude leer el PDF: {}", bytes.error()));
  }
  // Budget and password errors get their own texts, which callers can compare; the others get a
  // prefix saying that the PDF couldn't be read.
  const auto failure = [](std::string error) {
    if (error == kReadBudgetText) return error;
    if (error == kPdfLockedText) return std::string(kPasswordProtectedText);
    return fmt::format("No pude leer el PDF: {}", error);
  };
  // Read again soon, the next range, section or search costs only its pages.
  PdfFile file;
  if (isolated != nullptr) {
    file.version = file_version(fd, *bytes);
    if (!file.version.empty()) file.path = path.native();
  }
  PagedDocument document;
  if (range) {
    // The bounds may come in either order: 9 and 4 read as 4 to 9.
    auto selection = pdf_range_texts(*bytes, isolated, std::min(range->first, range->second),
                                     std::max(range->first, range->second), file);
    if (!selection) return std::unexpected(failure(std::move(selection.error())));
    if (selection->page_count == 0) return std::unexpected(failure(std::string(kPdfNoPagesText)));
    // The file's bytes are released before the paragraphs are built, so the two aren't held in
    // memory together.
    bytes = std::string();
    document = pdf_document_from_some_pages(selection->pages);
    // The page count of the whole file, not of the range.
    document.pages = selection->page_count;
  } else {
    auto pages = pdf_page_texts(*bytes, isolated, kMaxPdfWorkers, file);
    if (!pages) return std::unexpected(failure(std::move(pages.error())));
    if (pages->empty()) return std::unexpected(failure(std::string(kPdfNoPagesText)));
    bytes = std::string();
    document = pdf_document_from_pages(*pages);
  }
  // The builders return an empty document when their charge is refused; this turns it into an
  // error.
  if (read_budget_exceeded()) return std::unexpected(std::string(kReadBudgetText));
  return document;
}

}  // namespace

// Reads eight bytes first and goes on to the whole file only if they are the compound file
// signature. A file shorter than that gives false. The full read moves the descriptor's offset.
bool is_password_protected(int fd) {
  char head[8];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  if (std::string_view(head, sizeof head) != kCompoundFileSignature) return false;
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  auto bytes = read_whole_open_file(fd, kDefaultReadBudgetBytes);
  return bytes && is_encrypted_office_package(*bytes);
}

// Hands the entry to `sink` in pieces that are valid UTF-8 and don't cut a character, until `sink`
// returns false. A missing entry gives not_found and invalid text gives io.
std::expected<void, ZipError> stream_text_entry(ZipArchive& archive, std::string_view name,
                                                const std::function<bool(std::string_view)>& sink) {
  const auto index = archive.find(name);
  if (!index) {
    return std::unexpected(
        ZipError{ZipError::Kind::not_found, fmt::format("El archivo está dañado: {}", missing_part_text(name))});
  }
  // Checked piece by piece; a sequence cut by a piece's end waits for the next.
  std::string carry;
  bool valid = true;
  auto streamed = archive.stream_entry(*index, [&](std::string_view piece) {
    std::string joined;
    if (!carry.empty()) {
      // The bytes held back go in front of the new piece; `joined` owns them while `piece` views
      // it.
      joined = carry + std::string(piece);
      piece = joined;
    }
    std::size_t end = piece.size();
    // Three steps back are enough, as a UTF-8 sequence has at most four bytes. If a piece ends in
    // E2 82, the second step finds the lead byte E2 with length 3 and only two bytes present, so
    // both wait in `carry`.
    for (std::size_t back = 0; back < 3 && back < piece.size(); ++back) {
      const auto byte = static_cast<unsigned char>(piece[piece.size() - 1 - back]);
      if ((byte & 0xC0) == 0x80) continue;
      // A lead byte: keep it back when its sequence runs past the piece.
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (length > back + 1) end = piece.size() - 1 - back;
      break;
    }
    const std::string_view whole = piece.substr(0, end);
    if (!is_valid_utf8(whole)) {
      // Tells this stop from one that `sink` asked for.
      valid = false;
      return false;
    }
    carry.assign(piece.substr(end));
    return sink(whole);
  });
  if (!streamed) return streamed;
  // Bytes still in `carry` at the end are a sequence that was not completed, so they fail the
  // check.
  if (!valid || !is_valid_utf8(carry)) {
    return std::unexpected(ZipError{ZipError::Kind::io, "stream did not contain valid UTF-8"});
  }
  return {};
}

// `isolated` and `pages` matter for PDFs alone; the other formats are read whole.
std::expected<PagedDocument, std::string> load_paged_document(
    int fd, const std::filesystem::path& path, IsolatedWork* isolated,
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pages) {
  const std::string extension = lowercase_extension_of(path);
  if (extension == "docx" || extension == "docm") return load_word(fd, path);
  if (extension == "pptx") return load_presentation(fd, path);
  if (extension == "pdf") return load_pdf(fd, path, isolated, pages);
  return std::unexpected(std::string("Ese tipo de documento no lo puedo recorrer por partes"));
}

std::expected<PagedDocument, std::string> load_paged_document(const std::filesystem::path& path) {
  const std::string extension = lowercase_extension_of(path);
  auto fd = open_regular_file(path);
  // The message depends on the extension, and a type that can't be read by pages gets the same
  // text whether or not it opened.
  if (!fd) {
    if (extension == "pdf") return std::unexpected(fmt::format("No pude leer el PDF: {}", fd.error()));
    if (extension == "docx" || extension == "docm") {
      return std::unexpected(fmt::format("No pude abrir {}: {}", display(path), fd.error()));
    }
    if (extension == "pptx") return std::unexpected(std::move(fd.error()));
  }
  if (!fd) return std::unexpected(std::string("Ese tipo de documento no lo puedo recorrer por partes"));
  // `fd` owns the descriptor and stays in scope until the load returns.
  return load_paged_document(fd->get(), path, nullptr);
}

}  // namespace velko
