/*
 * Builds a text listing of an archive, choosing the reader by the path's extension rather than by
 * the file's contents. Both readers gather name and size pairs up to a limit, along with the full
 * entry count, and hand them to `format_archive_entries`. The path overload opens the file and
 * lends its descriptor to the other overload, which leaves it open.
 */
#include "documents/archive_listing.hpp"

#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "common/zip/zip_reader.hpp"
#include "documents/paged_loading.hpp"
#include "files/archive_names.hpp"
#include "files/library_reasons.hpp"

namespace velko {

namespace {

using Lines = std::vector<std::pair<std::string, std::uint64_t>>;

std::expected<std::string, std::string> list_zip(int fd) {
  // The reader gets a duplicate, so the caller's descriptor stays the caller's to close.
  auto archive = ZipArchive::open(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!archive) return std::unexpected(std::move(archive.error().text));
  const std::size_t count = archive->entries().size();
  Lines lines;
  // The limit applies to positions, not to lines: with 400 entries, two of the first 300
  // unopenable, 298 lines follow "400 elementos:".
  for (std::size_t i = 0; i < count && i < kMaxListedArchiveEntries; ++i) {
    // Entries that cannot be opened (encrypted, damaged header) are counted
    // but not named.
    if (!archive->check_entry(i)) continue;
    const ZipEntry& entry = archive->entries()[i];
    lines.emplace_back(entry.name, entry.uncompressed_size);
  }
  return format_archive_entries(count, lines);
}

std::string archive_error(struct archive* reader, const std::filesystem::path& path) {
  // libarchive may have no message for a failure; a null text becomes an empty one.
  const char* text = archive_error_string(reader);
  return seven_zip_reason(text != nullptr ? lossy_utf8(text) : std::string(), archive_errno(reader), path);
}

std::expected<std::string, std::string> list_7z(int fd, const std::filesystem::path& path) {
  const Utf8Locale utf8;
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
  if (!reader) return std::unexpected(std::string("No pude empezar a leer el 7z"));
  archive_read_support_format_7zip(reader.get());
  // Reading starts at the descriptor's current offset, so it is rewound in case something was read
  // before.
  if (::lseek(fd, 0, SEEK_SET) != 0 || archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(archive_error(reader.get(), path));
  }
  std::size_t count = 0;
  Lines lines;
  struct archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry. Other failures drop the whole listing, names already
    // gathered included.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(archive_error(reader.get(), path));
    ++count;
    // Past the limit the headers are still walked, because the heading needs the full count.
    if (lines.size() < kMaxListedArchiveEntries) {
      std::string name = archive_entry_text(archive_entry_pathname_utf8(entry), archive_entry_pathname_w(entry));
      // Folders are listed under their bare name.
      while (archive_entry_filetype(entry) == AE_IFDIR && name.ends_with('/')) name.pop_back();
      // A negative size would turn into a huge number when cast to unsigned, so it is listed as 0.
      const la_int64_t size = archive_entry_size(entry);
      lines.emplace_back(std::move(name), size > 0 ? static_cast<std::uint64_t>(size) : 0);
    }
  }
  return format_archive_entries(count, lines);
}

}  // namespace

std::string format_archive_entries(std::size_t count, const Lines& entries) {
  std::string out = fmt::format("{} elementos:\n", count);
  for (std::size_t i = 0; i < entries.size() && i < kMaxListedArchiveEntries; ++i) {
    // The break goes before each line but the first, so the text ends without one. Sizes round
    // down: 1023 bytes show as 0 KB, 2048 as 2 KB.
    if (i > 0) out.push_back('\n');
    // One entry, one line, whatever its name holds.
    out.append(fmt::format("{} ({} KB)", shown_name(entries[i].first), entries[i].second / 1024));
  }
  return out;
}

std::expected<std::string, std::string> list_archive_entries(const std::filesystem::path& path) {
  const std::string extension = lowercase_extension_of(path);
  // Other extensions are refused without touching the file: with -1 the overload below can only
  // reach its unsupported-extension answer, as it makes the same test.
  if (extension != "zip" && extension != "7z") return list_archive_entries(-1, path);
  // A FIFO or a device under an archive's name is never waited on.
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return list_archive_entries(fd->get(), path);
}

std::expected<std::string, std::string> list_archive_entries(int fd, const std::filesystem::path& path) {
  const std::string extension = lowercase_extension_of(path);
  if (extension == "zip") return list_zip(fd);
  if (extension == "7z") return list_7z(fd, path);
  return std::unexpected(fmt::format("Todavía no sé abrir .{} (sí .zip y .7z)", extension));
}

}  // namespace velko
