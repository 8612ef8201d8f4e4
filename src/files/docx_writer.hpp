#pragma once
// The Word writer behind `write_docx`: a plain text, one paragraph per line
// with "# " and "## " heading marks, as a WordprocessingML package of our
// own parts, built in memory and written into a file made exclusively.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

struct DocxParagraph {
  std::string text;
  int half_points = 22;  // the run's size, set as sz and szCs
  bool bold = false;     // set as b and bCs

  bool operator==(const DocxParagraph&) const = default;
};

// Lines end at each LF; a CR right before it belongs to the break; a final
// LF opens no further line. "# " gives a bold 18-point heading, "## " a
// bold 14-point one, anything else 11-point body text with its marks kept.
std::vector<DocxParagraph> docx_paragraphs(std::string_view text);

// Text as XML character data: "&", "<" and ">" escaped, a CR written as a
// reference (a literal one reads back as LF), and every character XML does
// not allow (control characters, U+FFFE, U+FFFF, ill-formed UTF-8) as U+FFFD.
std::string xml_character_data(std::string_view text);

struct DocxPart {
  std::string name;
  std::string bytes;
};

// Every part of the package, [Content_Types].xml first.
std::vector<DocxPart> docx_package_parts(const std::vector<DocxParagraph>& paragraphs);

// The package as ZIP bytes; the error is the ZIP writer's text.
std::expected<std::string, std::string> build_docx(const std::vector<DocxParagraph>& paragraphs);

// Writes "<last part of name>.docx" under a free name in `folder`; answers
// its path. A failed write removes the file again and answers "i/o error: {}"
// with the system's text.
std::expected<std::filesystem::path, std::string> task_write_docx(const std::filesystem::path& folder,
                                                                  std::string_view name, std::string_view text);

}  // namespace velko
