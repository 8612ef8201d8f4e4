#include "documents/document_reading.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/zip/zip_reader.hpp"
#include "documents/archive_listing.hpp"
#include "documents/paged_loading.hpp"
#include "documents/paged_rendering.hpp"
#include "documents/unicode_text.hpp"
#include "files/user_paths.hpp"

#include "documents/sheets/sheet_reading.hpp"

namespace velko {

namespace {

constexpr std::size_t kZeroByteWindow = 4000;
constexpr std::size_t kZeroBytesForBinary = 5;
constexpr std::size_t kPlainTextChunk = 1 << 20;

std::string display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string cap_note(std::size_t total) {
  return fmt::format(
      "\n\n(el archivo sigue: mostré {} de {} caracteres; si necesitás otra parte, leé una hoja sola por su nombre)",
      kReadBudget, total);
}

std::string open_error(const std::filesystem::path& path, int error) {
  return fmt::format("No pude abrir {}: {}", display(path), os_error_text(error));
}

// Start of the last scalar that may continue past the end of `bytes`, so
// that chunks are decoded at sequence boundaries.
std::size_t decodable_prefix(std::string_view bytes) {
  const std::size_t lowest = bytes.size() > 4 ? bytes.size() - 4 : 0;
  for (std::size_t i = bytes.size(); i-- > lowest;) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return i;
  }
  return bytes.size();
}

std::expected<std::string, std::string> read_paged(const std::filesystem::path& path, const ReadFileRequest& request) {
  auto document = load_paged_document(path);
  if (!document) return std::unexpected(std::move(document.error()));
  const auto candidate = search_unless_rows(search_or_sheet(request.search, request.sheet), request.rows.has_value());
  DocQuery query;
  if (candidate && !request.pages && !request.section) {
    query.search = candidate;
  } else {
    if (request.pages) query.pages = parse_page_range(*request.pages);
    query.section = request.section;
  }
  return render_paged_document(*document, query, request.path, kReadBudget);
}

std::expected<std::string, std::string> read_open_document(const std::filesystem::path& path) {
  auto archive = ZipArchive::open(path);
  if (!archive) {
    if (archive.error().kind == ZipError::Kind::io) {
      return std::unexpected(fmt::format("No pude abrir {}: {}", display(path), archive.error().text));
    }
    return std::unexpected(fmt::format("El archivo está dañado o no es de Office: {}", archive.error().text));
  }
  const auto names = find_content_xml_entry(*archive);
  if (names.empty()) return std::string();
  auto xml = archive->read_text(names.front());
  if (!xml) return std::unexpected(std::move(xml.error().text));
  std::string text = xml_text_with_breaks(*xml);
  text.push_back('\n');
  return text;
}

}  // namespace

DocumentReader reader_for_extension(std::string_view extension) {
  for (const std::string_view e : {"xlsx", "xlsm", "xlsb", "xls", "ods"}) {
    if (extension == e) return DocumentReader::workbook;
  }
  for (const std::string_view e : {"docx", "docm", "pptx", "pdf"}) {
    if (extension == e) return DocumentReader::paged;
  }
  if (extension == "csv" || extension == "tsv") return DocumentReader::delimited;
  if (extension == "odt" || extension == "odp") return DocumentReader::open_document;
  if (extension == "zip" || extension == "7z") return DocumentReader::archive;
  return DocumentReader::plain_text;
}

std::string cap_text_length(std::string text) {
  const std::size_t total = scalar_count(text);
  if (total <= kReadBudget) return text;
  text.resize(first_scalars(text, kReadBudget).size());
  text.append(cap_note(total));
  return text;
}

std::optional<std::string> search_or_sheet(const std::optional<std::string>& search,
                                           const std::optional<std::string>& sheet) {
  return search ? search : sheet;
}

std::optional<std::string> search_unless_rows(std::optional<std::string> candidate, bool rows_present) {
  if (!candidate || rows_present || documents::trim_white_space(*candidate).empty()) return std::nullopt;
  return candidate;
}

std::expected<std::string, std::string> read_plain_text(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::unexpected(open_error(path, errno));

  std::string kept;
  std::size_t kept_characters = 0;
  std::size_t total = 0;
  const auto take = [&](std::string_view bytes) {
    const std::string decoded = lossy_utf8(bytes);
    total += scalar_count(decoded);
    if (kept_characters < kReadBudget) {
      const std::string_view piece = first_scalars(decoded, kReadBudget - kept_characters);
      kept.append(piece);
      kept_characters += scalar_count(piece);
    }
  };

  std::string chunk;
  std::string carry;
  bool first = true;
  while (true) {
    chunk.resize(carry.size() + kPlainTextChunk);
    std::copy(carry.begin(), carry.end(), chunk.begin());
    const std::size_t read = std::fread(chunk.data() + carry.size(), 1, kPlainTextChunk, file.get());
    if (read < kPlainTextChunk && std::ferror(file.get()) != 0) return std::unexpected(open_error(path, errno));
    if (first) {
      const std::string_view head = std::string_view(chunk.data(), read).substr(0, kZeroByteWindow);
      if (static_cast<std::size_t>(std::count(head.begin(), head.end(), '\0')) >= kZeroBytesForBinary) {
        return std::unexpected(std::string("Ese archivo no es de texto: no lo puedo leer por dentro"));
      }
      first = false;
    }
    chunk.resize(carry.size() + read);
    if (read == 0) break;
    const std::size_t cut = decodable_prefix(chunk);
    take(std::string_view(chunk).substr(0, cut));
    carry.assign(chunk, cut);
  }
  take(carry);
  if (total <= kReadBudget) return kept;
  kept.append(cap_note(total));
  return kept;
}

std::vector<std::string> find_content_xml_entry(const ZipArchive& archive) {
  std::vector<std::string> names;
  for (const auto& entry : archive.entries()) {
    if (entry.name == "content.xml") names.push_back(entry.name);
  }
  return names;
}

std::expected<std::string, std::string> read_odt_text(const std::filesystem::path& path) {
  return read_open_document(path);
}
std::expected<std::string, std::string> read_odp_text(const std::filesystem::path& path) {
  return read_open_document(path);
}

std::string xml_text_with_breaks(std::string_view xml) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = xml.find('<', at);
    if (open == std::string_view::npos) break;
    if (open > at) out.append(unescape_xml_entities(xml.substr(at, open - at)));
    const std::size_t close = xml.find('>', open + 1);
    if (close == std::string_view::npos) break;
    if (xml.substr(open, close - open + 1).starts_with("</text:p")) out.push_back('\n');
    at = close + 1;
  }
  return out;
}

std::expected<std::string, std::string> read_resolved_file(const std::filesystem::path& resolved,
                                                           const ReadFileRequest& request) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(resolved, error)) {
    return std::unexpected(fmt::format("No existe el archivo {}", display(resolved)));
  }
  std::expected<std::string, std::string> text;
  switch (reader_for_extension(lowercase_extension_of(resolved))) {
    case DocumentReader::paged:
      text = read_paged(resolved, request);
      break;
    case DocumentReader::open_document:
      text = read_open_document(resolved);
      break;
    case DocumentReader::archive:
      text = list_archive_entries(resolved);
      break;
    // Workbooks and delimited tables: documents/sheets.
    case DocumentReader::workbook:
      text = read_workbook_text(resolved, request.sheet, request.rows, request.columns);
      break;
    case DocumentReader::delimited:
      text = read_delimited_text(resolved, request.path, request.rows, request.columns);
      break;
    case DocumentReader::plain_text:
      // Already capped while streaming.
      return read_plain_text(resolved);
  }
  if (!text) return text;
  return cap_text_length(std::move(*text));
}

std::expected<std::string, std::string> read_file(AppHandle& app, const ReadFileRequest& request) {
  auto resolved = resolve_user_path(app, request.path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return read_resolved_file(*resolved, request);
}

}  // namespace velko
