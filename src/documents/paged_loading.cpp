#include "documents/paged_loading.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/zip/zip_reader.hpp"
#include "documents/heading_level.hpp"
#include "documents/pdf_text.hpp"
#include "documents/unicode_text.hpp"

namespace velko {

namespace {

constexpr std::uint64_t kBytesPerEstimatedPage = 3000;

std::string display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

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
  std::size_t start = 0;
  while (start < tag.size() && (tag[start] == '<' || tag[start] == '/')) ++start;
  std::size_t end = start;
  while (end < tag.size() && tag[end] != ' ' && tag[end] != '/' && tag[end] != '>') ++end;
  return tag.substr(start, end - start);
}

// Heading level a paragraph style stands for, or none.
std::optional<std::uint8_t> style_heading_level(std::string_view tag) {
  constexpr std::string_view kValue = "w:val=\"";
  std::string_view value;
  if (const std::size_t found = tag.find(kValue); found != std::string_view::npos) {
    value = tag.substr(found + kValue.size());
    if (const std::size_t quote = value.find('"'); quote != std::string_view::npos) value = value.substr(0, quote);
  }
  const std::string style = documents::lower_case(value);
  if (style == "title" || style == "titulo" || style == "título") return std::uint8_t{1};
  for (const std::string_view prefix : {"heading", "ttulo", "titulo", "título"}) {
    if (!style.starts_with(prefix)) continue;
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

struct WordScan {
  PagedDocument document;
  std::string paragraph;
  bool in_text = false;
  unsigned depth = 0;
  std::vector<std::vector<SheetCell>> table_rows;
  std::vector<SheetCell> row;
  std::string cell;
  std::optional<std::uint8_t> style_level;
  std::uint64_t body_bytes = 0;

  std::uint64_t page() const { return body_bytes / kBytesPerEstimatedPage + 1; }

  void end_paragraph() {
    std::string text = documents::collapse_white_space(paragraph);
    paragraph.clear();
    if (depth == 0) {
      if (!text.empty()) {
        DocParagraph out;
        if (style_level) {
          out.heading = true;
          out.level = *style_level;
        } else if (const auto level = heading_level(text)) {
          out.heading = true;
          out.level = *level;
        }
        body_bytes += text.size();
        out.page = page();
        out.text = std::move(text);
        document.paragraphs.push_back(std::move(out));
      }
    } else if (cell.empty()) {
      cell = std::move(text);
    } else if (!text.empty()) {
      cell.push_back(' ');
      cell.append(text);
    }
    style_level.reset();
  }

  void end_table() {
    if (table_rows.empty()) return;
    document.tables.push_back(CellGrid{std::move(table_rows), 0, 0});
    table_rows.clear();
    document.paragraphs.push_back(DocParagraph{fmt::format("[tabla {}]", document.tables.size()), page(), false, 0});
  }

  void on_tag(std::string_view tag) {
    const std::string_view name = tag_name(tag);
    const bool closing = tag.starts_with("</");
    const bool self_closing = tag.ends_with("/>");
    if (name == "w:t") {
      in_text = !closing && !self_closing;
    } else if (name == "w:tab") {
      if (!closing) paragraph.push_back(' ');
    } else if (name == "w:p") {
      if (closing) end_paragraph();
    } else if (name == "w:pStyle") {
      style_level = style_heading_level(tag);
    } else if (name == "w:tbl") {
      if (!closing) {
        if (depth == 0) {
          table_rows.clear();
          depth = 1;
        } else {
          ++depth;
        }
      } else if (depth >= 2) {
        --depth;
      } else {
        end_table();
        depth = 0;
      }
    } else if (name == "w:tr") {
      if (closing && depth == 1) {
        table_rows.push_back(std::move(row));
        row.clear();
      }
    } else if (name == "w:tc") {
      if (closing && depth == 1) {
        row.push_back(cell.empty() ? SheetCell::empty() : SheetCell::text(std::move(cell)));
        cell.clear();
      }
    }
  }
};

}  // namespace

std::string unescape_xml_entities(std::string_view text) {
  std::string out(text);
  if (out.find('&') == std::string::npos) return out;
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&apos;", "'");
  replace_all(out, "&amp;", "&");
  return out;
}

std::string digits_of_name(std::string_view name) {
  std::string digits;
  for (const char c : name) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

std::uint32_t number_in_name(std::string_view name) {
  const std::string digits = digits_of_name(name);
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
  return number;
}

bool is_slide_entry(std::string_view name) { return name.starts_with("ppt/slides/slide") && name.ends_with(".xml"); }

std::vector<std::string> collect_slide_entries(const ZipArchive& archive) {
  std::vector<std::string> names;
  for (const auto& entry : archive.entries()) {
    if (is_slide_entry(entry.name)) names.push_back(entry.name);
  }
  return names;
}

void sort_by_number_in_name(std::vector<std::string>& names) {
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return number_in_name(a) < number_in_name(b); });
}

std::string lowercase_extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return to_lower_unicode(lossy_utf8(std::string_view(name).substr(dot + 1)));
}

PagedDocument scan_word_document(std::string_view xml) {
  WordScan scan;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = xml.find('<', at);
    if (open == std::string_view::npos) break;
    if (scan.in_text && open > at) scan.paragraph.append(unescape_xml_entities(xml.substr(at, open - at)));
    const std::size_t close = xml.find('>', open + 1);
    if (close == std::string_view::npos) break;
    scan.on_tag(xml.substr(open, close - open + 1));
    at = close + 1;
  }
  scan.document.kind = "Word";
  scan.document.unit = "página aprox.";
  return std::move(scan.document);
}

std::vector<std::string> scan_slide_paragraphs(std::string_view xml) {
  std::vector<std::string> paragraphs;
  std::string buffer;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = xml.find('<', at);
    if (open == std::string_view::npos) break;
    if (open > at) buffer.append(unescape_xml_entities(xml.substr(at, open - at)));
    const std::size_t close = xml.find('>', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view tag = xml.substr(open, close - open + 1);
    if (tag == "</a:p>") {
      std::string text = documents::collapse_white_space(buffer);
      if (!text.empty()) paragraphs.push_back(std::move(text));
      buffer.clear();
    } else if ((tag.size() >= 5 && tag.starts_with("<a:br")) || (tag.size() >= 6 && tag.starts_with("<w:tab"))) {
      buffer.push_back(' ');
    }
    at = close + 1;
  }
  return paragraphs;
}

PagedDocument pdf_document_from_pages(const std::vector<std::string>& page_texts) {
  // Lines of every page, trimmed, empty ones skipped.
  std::vector<std::vector<std::string_view>> pages(page_texts.size());
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    std::string_view rest = page_texts[i];
    while (!rest.empty()) {
      const std::size_t feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
      if (line.ends_with('\r') && feed != std::string_view::npos) line.remove_suffix(1);
      line = documents::trim_white_space(line);
      if (!line.empty()) pages[i].push_back(line);
    }
  }
  // A line on three pages or more is a running header or footer.
  std::unordered_map<std::string_view, std::size_t> pages_with_line;
  std::unordered_set<std::string_view> seen_on_page;
  for (const auto& lines : pages) {
    seen_on_page.clear();
    for (const auto line : lines) {
      if (seen_on_page.insert(line).second) ++pages_with_line[line];
    }
  }
  PagedDocument document;
  document.kind = "PDF";
  document.unit = "página";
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

std::expected<PagedDocument, std::string> load_word(const std::filesystem::path& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    if (archive.error().kind == ZipError::Kind::io) {
      return std::unexpected(fmt::format("No pude abrir {}: {}", display(path), archive.error().text));
    }
    return std::unexpected(fmt::format("El archivo está dañado o no es de Office: {}", archive.error().text));
  }
  auto xml = archive->read_text("word/document.xml");
  if (!xml) return std::unexpected(std::move(xml.error().text));
  return scan_word_document(*xml);
}

std::expected<PagedDocument, std::string> load_presentation(const std::filesystem::path& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    if (archive.error().kind == ZipError::Kind::io) return std::unexpected(std::move(archive.error().text));
    return std::unexpected(fmt::format("El archivo está dañado: {}", archive.error().text));
  }
  std::vector<std::string> slides = collect_slide_entries(*archive);
  sort_by_number_in_name(slides);
  PagedDocument document;
  document.kind = "PowerPoint";
  document.unit = "diapositiva";
  for (std::size_t k = 0; k < slides.size(); ++k) {
    auto xml = archive->read_text(slides[k]);
    if (!xml) return std::unexpected(std::move(xml.error().text));
    bool first = true;
    for (auto& text : scan_slide_paragraphs(*xml)) {
      document.paragraphs.push_back(DocParagraph{std::move(text), k + 1, first, 2});
      first = false;
    }
  }
  return document;
}

std::expected<PagedDocument, std::string> load_pdf(const std::filesystem::path& path) {
  auto pages = pdf_page_texts(path);
  if (!pages) return std::unexpected(fmt::format("No pude leer el PDF: {}", pages.error()));
  return pdf_document_from_pages(*pages);
}

}  // namespace

std::expected<PagedDocument, std::string> load_paged_document(const std::filesystem::path& path) {
  const std::string extension = lowercase_extension_of(path);
  if (extension == "docx" || extension == "docm") return load_word(path);
  if (extension == "pptx") return load_presentation(path);
  if (extension == "pdf") return load_pdf(path);
  return std::unexpected(std::string("Ese tipo de documento no lo puedo recorrer por partes"));
}

}  // namespace velko
