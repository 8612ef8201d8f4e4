/*
 * Gives tests a temporary directory that lives as long as its object, and builds XML as strings
 * that nest: a run goes into a paragraph, and paragraphs go into a cell or a body. Text is
 * inserted without escaping, so callers can pass markup and must escape a literal ampersand or
 * angle bracket themselves.
 */
#pragma once
// Shared helpers of the document tests: a scratch folder, files written into
// it, and Word and PowerPoint parts built from short pieces.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace velko::testing {

class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp overwrites the six X characters in place, so it needs a modifiable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-documents-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    // With an error_code remove_all reports failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Two copies would own one directory, and the first to be destroyed would delete it under the
  // other.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    // The name may contain folders: "notas/hola.txt" needs "notas" to exist before the file can be
    // opened.
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed before the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// The paragraph texts of a document, in order.
template <typename Document>
std::vector<std::string> texts_of(const Document& document) {
  std::vector<std::string> texts;
  for (const auto& p : document.paragraphs) texts.push_back(p.text);
  return texts;
}

inline std::string word_body(const std::string& inner) {
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>" + inner + "</w:body></w:document>";
}
inline std::string word_run(const std::string& text) {
  return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
inline std::string word_paragraph(const std::string& text) { return "<w:p>" + word_run(text) + "</w:p>"; }
inline std::string styled_paragraph(const std::string& style, const std::string& text) {
  return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>" + word_run(text) + "</w:p>";
}
inline std::string word_cell(const std::string& inner) { return "<w:tc><w:tcPr/>" + inner + "</w:tc>"; }

inline std::string slide_xml(const std::vector<std::string>& paragraphs) {
  std::string xml = "<?xml version=\"1.0\"?><p:sld><p:cSld><p:spTree>";
  for (const auto& p : paragraphs) xml += "<a:p><a:r><a:t>" + p + "</a:t></a:r></a:p>";
  return xml + "</p:spTree></p:cSld></p:sld>";
}

}  // namespace velko::testing
