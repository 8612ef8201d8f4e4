#pragma once
// A ZIP reader of our own: the central directory, and entries read whole
// into memory. Office documents, OpenDocument packages, workbooks and the
// archive tasks all read through it.
//
// Methods are decoded through a table in zip_reader.cpp; stored and Deflate
// are there now, and further methods (bzip2, LZMA, zstd, Deflate64) join by
// adding a row. Every read is capped: an entry whose data would inflate past
// the cap answers an error instead of exhausting memory. An archive whose
// entries' data overlap (many directory entries pointing at one big entry,
// a way to multiply its cost) is refused when it is opened.
//
// An archive is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velko {

// Compression methods as the directory numbers them.
namespace zip_method {
inline constexpr std::uint16_t stored = 0;
inline constexpr std::uint16_t deflate = 8;
inline constexpr std::uint16_t deflate64 = 9;
inline constexpr std::uint16_t bzip2 = 12;
inline constexpr std::uint16_t lzma = 14;
inline constexpr std::uint16_t zstd = 93;
inline constexpr std::uint16_t xz = 95;
}  // namespace zip_method

// Far above any real document part (the largest Word bodies hold tens of
// megabytes), low enough that a compression bomb cannot exhaust memory.
inline constexpr std::uint64_t kMaxZipEntryBytes = std::uint64_t{512} * 1024 * 1024;

struct ZipError {
  enum class Kind {
    io,               // the file could not be opened or read, or entry data is damaged
    invalid_archive,  // not a ZIP archive, or its directory is damaged
    unsupported,      // a method or an encryption this reader does not handle
    not_found,        // no entry by that name
    too_large,        // the entry would inflate past the cap
  };
  Kind kind = Kind::invalid_archive;
  // The display text, passed on to the user unchanged.
  std::string text;
};

struct ZipEntry {
  // Decoded: UTF-8 when the entry is flagged so, else code page 437. Folder
  // names keep their trailing "/".
  std::string name;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  // Offset of the entry's local header from the start of the archive.
  std::uint64_t header_offset = 0;
  // DOS date and time as stored.
  std::uint16_t modified_time = 0;
  std::uint16_t modified_date = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t made_by = 0;

  // A trailing "/", or, as old MS-DOS and Windows tools marked folders, the
  // MS-DOS folder attribute on an entry without data.
  bool is_directory() const {
    return name.ends_with('/') || ((external_attributes & 0x10) != 0 && uncompressed_size == 0);
  }
  // Traditional encryption (bit 0), strong encryption (bit 6) or AES (method 99).
  bool is_encrypted() const { return (flags & 0x41) != 0 || method == 99; }
};

// Takes an entry's decoded bytes in chunks; an error ends the reading.
using ZipSink = std::function<std::expected<void, ZipError>(std::string_view)>;

class ZipArchive {
 public:
  // Opens the file and reads its central directory. A file that cannot be
  // opened or read, or is no regular file, answers Kind::io with the
  // system's error text.
  static std::expected<ZipArchive, ZipError> open(const std::filesystem::path& path);
  // The same over a regular file already open for reading (the archive owns it).
  static std::expected<ZipArchive, ZipError> open(int fd);
  // The same over bytes in memory.
  static std::expected<ZipArchive, ZipError> from_memory(std::string bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Every entry of the central directory, in its order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Index of the first entry with exactly this name.
  std::optional<std::size_t> find(std::string_view name) const;

  // Opens an entry for reading without inflating it: checks its local
  // header, its method and that it needs no password.
  std::expected<void, ZipError> check_entry(std::size_t index);

  // The entry's data, inflated and checked against its CRC.
  std::expected<std::string, ZipError> read_entry(std::size_t index, std::uint64_t cap = kMaxZipEntryBytes);
  // The entry's data streamed into `sink` in chunks, checked against its
  // recorded size and CRC as it goes; nothing is held whole in memory.
  std::expected<void, ZipError> read_entry_to(std::size_t index, const ZipSink& sink);
  // By name; Kind::not_found with kZipNotFoundText
  // when there is none.
  std::expected<std::string, ZipError> read_entry(std::string_view name, std::uint64_t cap = kMaxZipEntryBytes);
  // As read_entry, and the data must be valid UTF-8.
  std::expected<std::string, ZipError> read_text(std::string_view name, std::uint64_t cap = kMaxZipEntryBytes);

  // The entry's data handed to `sink` piece by piece as it inflates, so it
  // is never held whole; the checksum is checked at the end. A sink that
  // answers false stops the read (which then succeeds).
  using Sink = std::function<bool(std::string_view piece)>;
  std::expected<void, ZipError> stream_entry(std::size_t index, const Sink& sink,
                                             std::uint64_t cap = kMaxZipEntryBytes);

  class Source;

 private:
  explicit ZipArchive(std::unique_ptr<Source> source);
  std::expected<void, ZipError> read_directory();
  std::expected<std::uint64_t, ZipError> data_offset(const ZipEntry& entry);
  // The data offset of an entry that exists, opens and fits under the cap.
  std::expected<std::uint64_t, ZipError> readable_entry(std::size_t index, std::uint64_t cap);

  std::unique_ptr<Source> source_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_by_name_;
  // Bytes before the archive proper (a self-extracting stub).
  std::uint64_t prefix_ = 0;
};

// The texts of the reader's fixed errors, for callers that compare them.
inline constexpr std::string_view kZipNotFoundText = "esa parte no está en el archivo";
inline constexpr std::string_view kZipEncryptedText =
    "Este ZIP tiene archivos protegidos con contraseña: no los puedo abrir";

}  // namespace velko
