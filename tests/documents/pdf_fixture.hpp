#pragma once
// Writes small PDF files for tests: one Helvetica text line per entry of a
// page, top to bottom, or any objects given, with a correct cross-reference
// table.

#include <string>
#include <vector>

#include <fmt/format.h>

namespace velko::testing {

inline std::string escape_pdf_text(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A file of the given objects, numbered from 1 (the first is the catalog),
// with a correct cross-reference table.
inline std::string pdf_from_objects(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (const auto offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

inline std::string pdf_stream(const std::string& content) {
  return fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content);
}

// Pages of Helvetica lines, top to bottom, each page's own keys (a box,
// say) added to its dictionary, and the font's `/ToUnicode` map when one is
// given.
struct PdfLinePage {
  std::vector<std::string> lines;
  std::string keys;
};

inline std::string pdf_of_line_pages(const std::vector<PdfLinePage>& pages, const std::string& to_unicode = {}) {
  // 1 catalog, 2 pages, 3 font, 4 its map, then a page and its contents per page.
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 5 + 2 * i);
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()),
                                      fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica{} >>",
                                                  to_unicode.empty() ? "" : " /ToUnicode 4 0 R"),
                                      pdf_stream(to_unicode)};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {} /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents {} 0 R >>",
                    pages[i].keys, 6 + 2 * i));
    std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (const auto& line : pages[i].lines) content += fmt::format("({}) Tj T*\n", escape_pdf_text(line));
    objects.push_back(pdf_stream(content + "ET\n"));
  }
  return pdf_from_objects(objects);
}

// A `/ToUnicode` map of one-byte codes that gives `code` the UTF-16 units
// `units` (hexadecimal) and leaves the others to the font's encoding.
inline std::string to_unicode_map(const std::string& code, const std::string& units) {
  return fmt::format(
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
      "1 beginbfchar\n<{}> <{}>\nendbfchar\n"
      "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n",
      code, units);
}

// ASCII lines only (the font's standard encoding).
inline std::string build_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> objects;
  const std::size_t page_count = pages.size();
  // 1 catalog, 2 pages, 3 font, then a page and its contents per page.
  std::string kids;
  for (std::size_t i = 0; i < page_count; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_count));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < page_count; ++i) {
    std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
    for (const auto& line : pages[i]) content += fmt::format("({}) Tj T*\n", escape_pdf_text(line));
    content += "ET\n";
    objects.push_back(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents {} 0 R >>",
                    5 + 2 * i));
    objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
  }
  return pdf_from_objects(objects);
}

}  // namespace velko::testing
