/*
 * Turns plain text into a Word document: each line becomes one paragraph, and a "# " or "## "
 * prefix makes it a larger bold one. The text is split into paragraphs, these are written as XML
 * beside a set of constant parts, and the parts are zipped in memory before the output file is
 * asked for. The functions share no mutable state. What ties them together is naming: the
 * archive's part names, the content types and the relationship targets must agree.
 */
#include "files/docx_writer.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/zip/zip_writer.hpp"
#include "files/file_task.hpp"
#include "files/output_naming.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// U+FFFD in UTF-8, which takes the place of characters XML 1.0 cannot hold.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Sizes are in half-points, so 36, 28 and 22 are 18, 14 and 11 pt. The space after the marks is
// required: "#tag" and "### x" stay plain paragraphs with their marks. The two tests cannot both
// match, since the second character of "## " is not a space.
DocxParagraph classify_line(std::string_view line) {
  if (line.starts_with("# ")) return {std::string(line.substr(2)), 36, true};
  if (line.starts_with("## ")) return {std::string(line.substr(3)), 28, true};
  return {std::string(line), 22, false};
}

// One paragraph holding one run. The size and the bold flag are each written twice because Word
// keeps separate properties (szCs, bCs) for complex scripts such as Arabic. Without
// xml:space="preserve" leading and trailing spaces of the line could be dropped.
std::string run_xml(const DocxParagraph& paragraph) {
  std::string out = "<w:p><w:r><w:rPr>";
  if (paragraph.bold) out += "<w:b/><w:bCs/>";
  out += fmt::format("<w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/>", paragraph.half_points);
  out += "</w:rPr><w:t xml:space=\"preserve\">";
  out += xml_character_data(paragraph.text);
  out += "</w:t></w:r></w:p>";
  return out;
}

// The section properties have to be the last child of the body, so they follow the paragraphs.
// With no paragraphs the body holds them alone.
std::string document_xml(const std::vector<DocxParagraph>& paragraphs) {
  std::string out(kXmlDeclaration);
  out += fmt::format("<w:document xmlns:w=\"{}\"><w:body>", kWordNamespace);
  for (const auto& paragraph : paragraphs) out += run_xml(paragraph);
  // A4 portrait; margins of about 35 mm at the top and 30 mm elsewhere.
  out +=
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1985\" w:right=\"1701\" w:bottom=\"1701\" w:left=\"1701\" w:header=\"851\" "
      "w:footer=\"992\" w:gutter=\"0\"/></w:sectPr>";
  out += "</w:body></w:document>";
  return out;
}

// A part whose root element is in the Word namespace; without content it is a single self-closed
// element. The content goes in unescaped, so it must already be well-formed XML, and it may use
// the w: prefix declared on the root.
std::string word_part(std::string_view element, std::string_view content = {}) {
  if (content.empty()) return fmt::format("{}<w:{} xmlns:w=\"{}\"/>", kXmlDeclaration, element, kWordNamespace);
  return fmt::format("{}<w:{} xmlns:w=\"{}\">{}</w:{}>", kXmlDeclaration, element, kWordNamespace, content, element);
}

// Part names here begin with a slash, unlike the archive's entry names. The .rels parts are
// covered by the Default for their extension; a new part under word/ needs its own Override, or it
// counts as plain XML.
constexpr std::string_view kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/word/settings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
    "<Override PartName=\"/word/fontTable.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/>"
    "<Override PartName=\"/word/comments.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml\"/>"
    "<Override PartName=\"/word/numbering.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
    "<Override PartName=\"/word/footnotes.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "</Types>";

constexpr std::string_view kPackageRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "</Relationships>";

// Targets are relative to the word folder, where document.xml lies: "styles.xml" means
// word/styles.xml. The package relationships above start from the archive's root instead.
constexpr std::string_view kDocumentRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" "
    "Target=\"settings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable\" "
    "Target=\"fontTable.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
    "Target=\"comments.xml\"/>"
    "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" "
    "Target=\"numbering.xml\"/>"
    "<Relationship Id=\"rId6\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes\" "
    "Target=\"footnotes.xml\"/>"
    "</Relationships>";

// Fixed for every document, so two runs over one text differ only in the
// archive's entry times.
constexpr std::string_view kCoreProperties =
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<dc:creator>unknown</dc:creator>"
    "<cp:lastModifiedBy>unknown</cp:lastModifiedBy>"
    "<cp:revision>1</cp:revision>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:created>"
    "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:modified>"
    "</cp:coreProperties>";

// The paragraphs carry their own formatting; the one style is the default
// paragraph style readers expect to find.
constexpr std::string_view kStyles =
    "<w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>";

// The tab stop is in twentieths of a point: 709 is about 12.5 mm.
constexpr std::string_view kSettings =
    "<w:defaultTabStop w:val=\"709\"/>"
    "<w:compat><w:compatSetting w:name=\"compatibilityMode\" w:uri=\"http://schemas.microsoft.com/office/word\" "
    "w:val=\"15\"/></w:compat>";

// No notes, only the two separators Word itself keeps in every notes part.
constexpr std::string_view kFootnotes =
    "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
    "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
    "</w:footnote>";

std::string with_declaration(std::string_view body) { return fmt::format("{}{}", kXmlDeclaration, body); }

}  // namespace

// A line break ends a line rather than opening another: "a\n" gives one paragraph, "a\n\nb" gives
// three with an empty one between, and empty text gives none. A carriage return is dropped only
// before a line feed; one at the very end of the text stays in the paragraph.
std::vector<DocxParagraph> docx_paragraphs(std::string_view text) {
  std::vector<DocxParagraph> paragraphs;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    paragraphs.push_back(classify_line(line));
    // Needed for the loop to end: npos + 1 wraps to 0, so the removal below would take nothing off
    // and the last line would repeat forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return paragraphs;
}

// Escapes text for element content only; quotes are left as they are, so the result does not suit
// an attribute value. The scan goes byte by byte, which works because no byte of a multi-byte
// UTF-8 character is below 0x80 and so none can pass for a markup character.
std::string xml_character_data(std::string_view text) {
  const std::string valid = lossy_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    const auto byte = static_cast<unsigned char>(c);
    // Each continue moves the outer loop to the next byte; only the default case reaches the
    // checks below the switch.
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '\r':
        // A bare carriage return would be read back as a line feed, since XML parsers normalize
        // line ends; the reference survives.
        out += "&#13;";
        continue;
      case '\t':
      case '\n':
        out.push_back(c);
        continue;
      default:
        break;
    }
    // XML 1.0 forbids these control characters even as references, so escaping would not help.
    // Tab, line feed and carriage return were handled above.
    if (byte < 0x20) {
      out += kReplacement;
      continue;
    }
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    if (byte == 0xEF && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(valid[i + 2]) & 0xFE) == 0xBE) {
      // The mask clears the lowest bit, so BE and BF both match while BD, the last byte of U+FFFD
      // itself, does not. Two bytes are skipped here and the loop's own step passes the third.
      out += kReplacement;
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Each name must match an Override or Default in the content types, and each part beside
// document.xml in word/ a relationship target. Only document.xml depends on the paragraphs.
std::vector<DocxPart> docx_package_parts(const std::vector<DocxParagraph>& paragraphs) {
  return {
      {"[Content_Types].xml", with_declaration(kContentTypes)},
      {"_rels/.rels", with_declaration(kPackageRelationships)},
      {"docProps/core.xml", with_declaration(kCoreProperties)},
      {"word/_rels/document.xml.rels", with_declaration(kDocumentRelationships)},
      {"word/document.xml", document_xml(paragraphs)},
      {"word/styles.xml", word_part("styles", kStyles)},
      {"word/settings.xml", word_part("settings", kSettings)},
      {"word/fontTable.xml", word_part("fonts")},
      {"word/comments.xml", word_part("comments")},
      {"word/numbering.xml", word_part("numbering")},
      {"word/footnotes.xml", word_part("footnotes", kFootnotes)},
  };
}

// The first error ends the build and is returned unchanged, with no partial archive.
std::expected<std::string, std::string> build_docx(const std::vector<DocxParagraph>& paragraphs) {
  auto writer = ZipWriter::to_memory();
  if (!writer) return std::unexpected(std::move(writer.error()));
  for (const auto& part : docx_package_parts(paragraphs)) {
    if (auto added = writer->add_file(part.name, part.bytes); !added) return std::unexpected(std::move(added.error()));
  }
  // A ZIP archive ends with its central directory, so the bytes are taken only once finishing has
  // succeeded.
  if (auto finished = writer->finish(); !finished) return std::unexpected(std::move(finished.error()));
  return writer->bytes();
}

// The whole package is built first, so a failed build returns before any output is requested.
std::expected<fs::path, std::string> task_write_docx(const fs::path& folder, std::string_view name,
                                                     std::string_view text) {
  auto package = build_docx(docx_paragraphs(text));
  if (!package) return std::unexpected(std::move(package.error()));
  // Closing is part of the write: a delayed write error shows up there.
  return write_output_file(folder, last_name_part(name), "docx",
                           [&](OutputFile& file) -> std::expected<void, std::string> {
                             auto written = file.write_all(*package);
                             // Closed only after a successful write, so the error reported is the
                             // first one met.
                             if (written) written = file.close();
                             if (!written) return std::unexpected(fmt::format("i/o error: {}", written.error()));
                             return {};
                           });
}

}  // namespace velko
