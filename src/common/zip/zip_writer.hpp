#pragma once
// A ZIP writer on minizip, over a descriptor or memory: folder entries
// stored, file entries Deflate level 6, host MS-DOS with Unix modes in the
// external attributes, names flagged UTF-8 when they leave ASCII.
//
// The archive never uses ZIP64: minizip would switch to it on its own once
// an entry or the archive reaches 4 GiB, or at 65,535 entries, so the writer
// counts and refuses the write that would get there. A refused write leaves
// the writer usable for `finish`, so the archive keeps what it already holds.
//
// A writer is used by one thread at a time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace velko {

struct ZipWriterLimits {
  // Uncompressed bytes of one entry, and the bytes of the whole archive,
  // both kept below the 4 GiB where ZIP64 starts.
  std::uint64_t max_entry_bytes = 0xFFFFFFFEu;
  std::uint64_t max_archive_bytes = 0xFFFFFFFEu;
  // Entries; minizip writes a ZIP64 end record from 65,535 on.
  std::uint64_t max_entries = 0xFFFEu;
};

// The writer's own texts, for callers and tests that compare them.
inline constexpr std::string_view kZipEntryTooLargeText = "zip: the file {} reaches the 4 GiB a Zip entry can hold";
inline constexpr std::string_view kZipArchiveTooLargeText = "zip: the archive reaches the 4 GiB a Zip file can hold";
inline constexpr std::string_view kZipTooManyEntriesText =
    "zip: the archive reaches the 65,535 entries a Zip file can hold";

// MS-DOS date (high 16 bits) and time (low 16 bits) of a moment in UTC;
// 1980-01-01 00:00:00 when the year lies outside 1980 to 2107.
std::uint32_t dos_date_time(std::chrono::system_clock::time_point moment);

// A file's contents as the writer deflates them, made apart from any writer
// so that several entries can be compressed at once.
struct DeflatedEntry {
  std::string deflated;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  // What zlib judged the contents from its first block, for the text bit
  // of the entry's internal attributes.
  bool text = false;
};
DeflatedEntry deflate_entry(std::string_view bytes);

class ZipWriter {
 public:
  // Writes at the descriptor's start; the descriptor stays the caller's,
  // open, after `finish`. Errors are system texts.
  static std::expected<ZipWriter, std::string> to_descriptor(int fd, ZipWriterLimits limits = {});
  // Writes into memory; `bytes` gives the archive after `finish`.
  static std::expected<ZipWriter, std::string> to_memory(ZipWriterLimits limits = {});

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  // Finishes the archive when `finish` was not called, ignoring failures.
  ~ZipWriter();

  // A folder entry: `name` with a "/" added when it has none, stored, mode
  // rwxr-xr-x and the MS-DOS directory bit.
  std::expected<void, std::string> add_folder(
      std::string_view name, std::chrono::system_clock::time_point modified = std::chrono::system_clock::now());
  // Starts a file entry (Deflate 6, mode rw-r--r--), ending any entry still
  // open; `write` fills it.
  std::expected<void, std::string> begin_file(
      std::string_view name, std::chrono::system_clock::time_point modified = std::chrono::system_clock::now());
  std::expected<void, std::string> write(std::string_view bytes);
  // A whole file entry at once.
  std::expected<void, std::string> add_file(
      std::string_view name, std::string_view bytes,
      std::chrono::system_clock::time_point modified = std::chrono::system_clock::now());
  // A whole file entry whose Deflate stream was made beforehand (by
  // `deflate_entry`, on any thread); the archive holds the same bytes as
  // `add_file` with the entry's contents. False, with nothing written, when
  // the entry could reach a limit: the caller then writes it with `add_file`
  // or `write`, which answer the refusal where it falls.
  std::expected<bool, std::string> add_deflated(
      std::string_view name, const struct DeflatedEntry& entry,
      std::chrono::system_clock::time_point modified = std::chrono::system_clock::now());

  // Ends the open entry and writes the central directory. Later calls do
  // nothing and answer the first outcome.
  std::expected<void, std::string> finish();
  // The archive written to memory (empty for a descriptor writer).
  const std::string& bytes() const;

  struct State;

 private:
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velko
