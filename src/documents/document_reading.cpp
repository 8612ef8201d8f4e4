/*
 * Reads a user's file into text for the model, picking a reader by extension and keeping the
 * answer within a size limit. `read_file` checks the path and opens it, `read_resolved_file` opens
 * a path as given, and both go on to `read_within_budget`, which sets up a memory budget around
 * `read_opened_file`. Readers borrow the open descriptor and never own it. Two limits apply: the
 * memory budget, which turns the whole answer into an error when spent, and `kReadBudget`, which
 * cuts the text and adds a note. Failures come back as sentences ready to be shown.
 */
#include "documents/document_reading.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "common/zip/zip_reader.hpp"
#include "documents/archive_listing.hpp"
#include "documents/paged_loading.hpp"
#include "documents/paged_rendering.hpp"
#include "documents/tag_scanner.hpp"
#include "documents/unicode_text.hpp"
#include "files/checked_files.hpp"
#include "files/user_paths.hpp"
#include "platform/platform.hpp"

#include "documents/sheets/sheet_reading.hpp"
#include "files/failure_texts.hpp"

namespace velko {

namespace {

// Five zero bytes among the first 4000 make a file binary; four still pass as text.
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

// Unescaped text appended to a growing answer, which counts against the
// read budget as it grows.
void append_unescaped(std::string& out, std::string_view run, bool& over_budget) {
  if (over_budget) return;
  const std::string text = unescape_xml_entities(run);
  // Charged before the append, so a run that does not fit never reaches `out`; later runs are then
  // skipped without being unescaped.
  if (!charge_read_budget(text.size())) {
    over_budget = true;
    return;
  }
  out.append(text);
}

// Start of the last scalar that may continue past the end of `bytes`, so
// that chunks are decoded at sequence boundaries.
std::size_t decodable_prefix(std::string_view bytes) {
  // Looks back over at most four bytes, the longest UTF-8 sequence, for one that is not a
  // continuation byte. For "ab" followed by E2 82 it returns 2, holding back the unfinished
  // character. A complete last character is held back too: "abc" also gives 2.
  const std::size_t lowest = bytes.size() > 4 ? bytes.size() - 4 : 0;
  for (std::size_t i = bytes.size(); i-- > lowest;) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return i;
  }
  // Nothing but continuation bytes at the end, or no bytes at all: waiting for more would not
  // help, so everything is decoded now.
  return bytes.size();
}

std::expected<std::string, std::string> read_paged(int fd, const std::filesystem::path& path,
                                                   const ReadFileRequest& request, IsolatedWork* isolated) {
  // A paged document has no sheets, so a sheet name sent without a search serves as the search
  // text.
  const auto candidate = search_unless_rows(search_or_sheet(request.search, request.sheet), request.rows.has_value());
  DocQuery query;
  // Pages or a section win over the search: when a request has both, the search text is dropped.
  if (candidate && !request.pages && !request.section) {
    query.search = candidate;
  } else {
    if (request.pages) query.pages = parse_page_range(*request.pages);
    query.section = request.section;
  }
  // A page range shows only its pages: a PDF is read no further.
  auto document = load_paged_document(fd, path, isolated, query.pages);
  if (!document) return std::unexpected(std::move(document.error()));
  return render_paged_document(*document, query, request.path, kReadBudget);
}

std::expected<std::string, std::string> read_open_document(int fd, const std::filesystem::path& path) {
  auto archive = ZipArchive::open(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!archive) {
    // Only a failure to read gets the "could not open" sentence; the other kinds mean the contents
    // are not a valid archive.
    if (archive.error().kind == ZipError::Kind::io) {
      return std::unexpected(fmt::format("No pude abrir {}: {}", display(path), archive.error().text));
    }
    return std::unexpected(fmt::format("El archivo está dañado o no es de Office: {}", archive.error().text));
  }
  const auto names = find_content_xml_entry(*archive);
  // An archive without `content.xml` reads as empty text, not as an error.
  if (names.empty()) return std::string();
  // The part is scanned as it inflates; its text counts against the budget.
  std::string text;
  bool over_budget = false;
  TagScanner scanner([&](std::string_view run) { append_unescaped(text, run, over_budget); },
                     [&](std::string_view tag) {
                       // The end of a paragraph becomes a line break; other tags add nothing, so
                       // the text around them runs together.
                       if (tag.starts_with("</text:p")) text.push_back('\n');
                     });
  auto streamed = stream_text_entry(*archive, names.front(), [&](std::string_view piece) {
    scanner.feed(piece);
    return !over_budget;
  });
  // Tested before `streamed`, so that a spent budget is answered with its own text whatever the
  // stopped stream reports.
  if (over_budget) return std::unexpected(std::string(kReadBudgetText));
  if (!streamed) return std::unexpected(std::move(streamed.error().text));
  text.push_back('\n');
  return text;
}

std::expected<std::string, std::string> read_opened_file(int fd, const std::filesystem::path& resolved,
                                                         const ReadFileRequest& request, IsolatedWork* isolated) {
  std::expected<std::string, std::string> text;
  // Plain text returns from inside the switch because it may already carry the cap note: a second
  // cap would count that note, cut it off and add another with a wrong total.
  switch (reader_for_extension(lowercase_extension_of(resolved))) {
    case DocumentReader::paged:
      text = read_paged(fd, resolved, request, isolated);
      break;
    case DocumentReader::open_document:
      text = read_open_document(fd, resolved);
      break;
    case DocumentReader::archive:
      text = list_archive_entries(fd, resolved);
      break;
    // Workbooks and delimited tables: documents/sheets.
    case DocumentReader::workbook:
      text = read_workbook_text(fd, resolved, request.sheet, request.rows, request.columns);
      break;
    case DocumentReader::delimited:
      text = read_delimited_text(fd, resolved, request.path, request.rows, request.columns);
      break;
    case DocumentReader::plain_text:
      // Already capped while streaming.
      return read_plain_text(fd, resolved);
  }
  if (!text) return text;
  return cap_text_length(std::move(*text));
}

// One reading call under its own memory budget: whatever the reader made of
// the file, a spent budget answers the budget's text.
std::expected<std::string, std::string> read_within_budget(int fd, const std::filesystem::path& resolved,
                                                           const ReadFileRequest& request, IsolatedWork* isolated) {
  // Declared before the scope, so the budget outlives the scope that refers to it.
  ReadBudget budget;
  ReadBudgetScope scope(budget);
  auto text = read_opened_file(fd, resolved, request, isolated);
  if (budget.exceeded()) return std::unexpected(std::string(kReadBudgetText));
  return text;
}

}  // namespace

// Compares exactly, so the extension must already be in lower case and without its dot. Whatever
// is not listed, an empty extension included, is tried as plain text, where the zero-byte test can
// still refuse it.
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
  // The limit counts characters, not bytes: "ñ" is two bytes but one character. The total is taken
  // before the cut, since the note reports it.
  const std::size_t total = scalar_count(text);
  if (total <= kReadBudget) return text;
  // `first_scalars` gives a prefix of `text`, so its size in bytes is a cut that never splits a
  // character.
  text.resize(first_scalars(text, kReadBudget).size());
  text.append(cap_note(total));
  return text;
}

std::optional<std::string> search_or_sheet(const std::optional<std::string>& search,
                                           const std::optional<std::string>& sheet) {
  return search ? search : sheet;
}

std::optional<std::string> search_unless_rows(std::optional<std::string> candidate, bool rows_present) {
  // Asking for rows switches the search off even when a search text was sent, and a text of white
  // space alone counts as none.
  if (!candidate || rows_present || documents::trim_white_space(*candidate).empty()) return std::nullopt;
  return candidate;
}

std::expected<std::string, std::string> read_plain_text(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fmt::format("No pude abrir {}: {}", display(path), fd.error()));
  return read_plain_text(fd->get(), path);
}

// Streams the file in 1 MiB chunks, keeping only the first `kReadBudget` characters but decoding
// everything to the end, because the cap note needs the full count. Reading starts at the
// descriptor's current offset.
std::expected<std::string, std::string> read_plain_text(int fd, const std::filesystem::path& path) {
  std::string kept;
  std::size_t kept_characters = 0;
  std::size_t total = 0;
  const auto take = [&](std::string_view bytes) {
    const std::string decoded = lossy_utf8(bytes);
    total += scalar_count(decoded);
    if (kept_characters < kReadBudget) {
      // With room for 10 more characters and a piece of 50, 10 are kept while `total` grows by 50.
      const std::string_view piece = first_scalars(decoded, kReadBudget - kept_characters);
      kept.append(piece);
      kept_characters += scalar_count(piece);
    }
  };

  std::string chunk;
  std::string carry;
  bool first = true;
  while (true) {
    // The bytes held back from the previous chunk go in front, so a character split between two
    // reads is decoded whole.
    chunk.resize(carry.size() + kPlainTextChunk);
    std::copy(carry.begin(), carry.end(), chunk.begin());
    std::size_t read = 0;
    // One `read` may return less than asked. Filling the chunk gives the zero-byte test its full
    // window when the file is long enough, and makes `read == 0` below mean the end of the file.
    while (read < kPlainTextChunk) {
      const ssize_t got = ::read(fd, chunk.data() + carry.size() + read, kPlainTextChunk - read);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(open_error(path, errno));
      if (got == 0) break;
      read += static_cast<std::size_t>(got);
    }
    if (first) {
      // On the first pass `carry` is empty, so the window starts at the first byte read.
      const std::string_view head = std::string_view(chunk.data(), read).substr(0, kZeroByteWindow);
      if (static_cast<std::size_t>(std::count(head.begin(), head.end(), '\0')) >= kZeroBytesForBinary) {
        return std::unexpected(std::string("Ese archivo no es de texto: no lo puedo leer por dentro"));
      }
      first = false;
    }
    // Drops the unused tail, which would otherwise be decoded as zero bytes.
    chunk.resize(carry.size() + read);
    if (read == 0) break;
    const std::size_t cut = decodable_prefix(chunk);
    take(std::string_view(chunk).substr(0, cut));
    carry.assign(chunk, cut);
  }
  // The last held-back bytes, at most four, have no later chunk to join. Without this step the
  // final character of the file would be lost.
  take(carry);
  if (total <= kReadBudget) return kept;
  kept.append(cap_note(total));
  return kept;
}

std::vector<std::string> find_content_xml_entry(const ZipArchive& archive) {
  std::vector<std::string> names;
  for (const auto& entry : archive.entries()) {
    // The full entry name must match, so a `content.xml` inside a folder is not taken. Duplicates
    // are all returned, in archive order, and `read_open_document` reads the first.
    if (entry.name == "content.xml") names.push_back(entry.name);
  }
  return names;
}

std::expected<std::string, std::string> read_odt_text(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fmt::format("No pude abrir {}: {}", display(path), fd.error()));
  return read_open_document(fd->get(), path);
}
std::expected<std::string, std::string> read_odp_text(const std::filesystem::path& path) { return read_odt_text(path); }

// Follows the same text and line break rules as `read_open_document`, over XML already in memory.
// It has no error to return: once the budget is spent further text is dropped and what was
// gathered so far comes back.
std::string xml_text_with_breaks(std::string_view xml) {
  std::string out;
  bool over_budget = false;
  scan_tags(
      xml, [&](std::string_view run) { append_unescaped(out, run, over_budget); },
      [&](std::string_view tag) {
        if (tag.starts_with("</text:p")) out.push_back('\n');
      });
  return out;
}

// Does not call `check_user_path`, so the caller must have settled that the path may be read.
// Every failure to open gives the same missing-file sentence.
std::expected<std::string, std::string> read_resolved_file(const std::filesystem::path& resolved,
                                                           const ReadFileRequest& request, IsolatedWork* isolated) {
  // A FIFO, a device or a folder is no file to read; none of them is waited on.
  auto fd = open_regular_file(resolved);
  if (!fd) return std::unexpected(missing_file_text(resolved));
  return read_within_budget(fd->get(), resolved, request, isolated);
}

std::expected<std::string, std::string> read_file(AppHandle& app, const ReadFileRequest& request) {
  auto checked = check_user_path(app, request.path);
  if (!checked) return std::unexpected(std::move(checked.error()));
  // What goes to the model is never what another user's link leads to.
  checked->links = LinkOwners::user_or_root;
  // Opened from the home folder's descriptor, so what was checked is what is read.
  auto fd = open_checked_file(*checked);
  if (!fd) {
    // A refusal keeps its own explanation, something that is not a regular file reads as missing,
    // and a system error is put into words from its error number.
    switch (fd.error().kind) {
      case OpenFailure::Kind::refused:
        return std::unexpected(std::move(fd.error().text));
      case OpenFailure::Kind::not_a_file:
        return std::unexpected(missing_file_text(checked->path));
      case OpenFailure::Kind::system:
        return std::unexpected(open_error(checked->path, fd.error().error));
    }
  }
  // The isolated worker is only borrowed from the platform, which keeps owning it during the read.
  return read_within_budget(fd->get(), checked->path, request, app.platform().isolated_work.get());
}

}  // namespace velko
