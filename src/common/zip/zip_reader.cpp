/*
 * Opens a ZIP from a file or from memory, reads its central directory into a list of entries, and
 * hands out their decoded contents. open and from_memory wrap the bytes in a Source and run
 * read_directory, which must succeed before the archive reaches the caller. Every read then goes
 * through data_offset, which checks the entry and finds where its data starts. Contents come back
 * whole from read_entry or in pieces from read_entry_to and stream_entry. An entry read to its end
 * must match both its recorded size and its CRC-32.
 */
#include "common/zip/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/zip/zip_methods.hpp"

namespace velko {

namespace {

// Signatures as u32_at reads them, lowest byte first: 0x04034b50 is the bytes 50 4B 03 04 in the
// file.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// The fixed parts of the records, in bytes. Names, extra fields and comments follow them, with
// lengths given inside the record.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// The comment's length is a 16-bit field, which bounds how far from the end of the file the end
// record can start.
constexpr std::size_t kMaxCommentSize = 0xFFFF;

// For faults in the archive's own structure; `what` completes the sentence. damaged, below, takes
// a whole text and serves for system errors and for bad entry data.
ZipError invalid(std::string_view what) {
  return ZipError{ZipError::Kind::invalid_archive, fmt::format("El ZIP está dañado: {}", what)};
}
ZipError damaged(std::string text) { return ZipError{ZipError::Kind::io, std::move(text)}; }

// Reads a little-endian number: the bytes 34 12 give 0x1234. The caller must have checked that
// both bytes exist. The casts to unsigned char matter, because a negative char would spread its
// sign over the upper bits.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
// The upper half is widened to 32 unsigned bits before the shift, so a set top bit does not land
// in the sign of an int.
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) | (static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16);
}
std::uint64_t u64_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(u32_at(bytes, at)) | (static_cast<std::uint64_t>(u32_at(bytes, at + 4)) << 32);
}

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCodePage437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Gives entry names in UTF-8 whichever way they were stored. Without the flag the bytes are code
// page 437: below 0x80 they are kept, above it they index the table, so 0x82 takes element 2,
// U+00E9, and becomes two bytes.
std::string decode_name(std::string_view raw, bool utf8_flag) {
  if (utf8_flag) return lossy_utf8(raw);
  std::string out;
  out.reserve(raw.size());
  for (const char ch : raw) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out.push_back(ch);
    } else {
      append_utf8(out, kCodePage437High[byte - 0x80]);
    }
  }
  return out;
}

// ---- method decoders ------------------------------------------------------

// Decodes `compressed` into exactly `size` bytes, or fails.
using MethodDecoder = std::expected<std::string, ZipError> (*)(std::string_view compressed, std::uint64_t size);

// For stored data the compressed and plain sizes are the same thing, so a difference between them
// is refused before anything is copied.
std::expected<std::string, ZipError> decode_stored(std::string_view compressed, std::uint64_t size) {
  if (compressed.size() != size)
    return std::unexpected(damaged("los datos de una entrada no tienen el tamaño que dice el ZIP"));
  return std::string(compressed);
}

// Inflates raw deflate held whole in memory into a string of the recorded size. The size is
// allocated up front, so the caller must have limited it first, as readable_entry does.
std::expected<std::string, ZipError> decode_deflate(std::string_view compressed, std::uint64_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return std::unexpected(damaged("no pude empezar a descomprimir una entrada"));
  std::string out(static_cast<std::size_t>(size), '\0');
  // One spare byte tells data that runs past the recorded size from data
  // that ends exactly on it.
  char spare = 0;
  std::size_t in_done = 0;
  std::size_t out_done = 0;
  // zlib counts in 32 bits, so larger buffers are passed in steps of at most this many bytes, with
  // the pointers set anew on each turn.
  constexpr std::size_t kStep = std::numeric_limits<uInt>::max();
  int status = Z_OK;
  while (true) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + in_done));
    stream.avail_in = static_cast<uInt>(std::min(compressed.size() - in_done, kStep));
    // Once `out` is full, zlib still needs room to go on to the end of the stream. With a recorded
    // size of 5, a sixth byte lands in `spare` and is refused, while data of exactly 5 leaves
    // `spare` untouched and reaches Z_STREAM_END. A size of 0 starts here at once.
    const bool into_spare = out_done == out.size();
    stream.next_out = into_spare ? reinterpret_cast<Bytef*>(&spare) : reinterpret_cast<Bytef*>(out.data() + out_done);
    stream.avail_out = into_spare ? 1U : static_cast<uInt>(std::min(out.size() - out_done, kStep));
    const uInt in_before = stream.avail_in;
    const uInt out_before = stream.avail_out;
    status = inflate(&stream, Z_NO_FLUSH);
    in_done += in_before - stream.avail_in;
    const std::size_t produced = out_before - stream.avail_out;
    if (into_spare && produced > 0) {
      inflateEnd(&stream);
      return std::unexpected(damaged("los datos de una entrada no tienen el tamaño que dice el ZIP"));
    }
    out_done += produced;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR with input still left is not final: the next turn offers new input or output
    // room. With all the input used it can only repeat, so the loop has to stop.
    if (status == Z_BUF_ERROR && in_done == compressed.size()) break;  // input ran out before the end
    if (status != Z_OK && status != Z_BUF_ERROR) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END)
    return std::unexpected(damaged("los datos comprimidos (deflate) de una entrada están dañados"));
  // The spare byte caught data that was too long; this catches data that ended too soon and left
  // zeros at the end of `out`.
  if (out_done != out.size())
    return std::unexpected(damaged("los datos de una entrada no tienen el tamaño que dice el ZIP"));
  return out;
}

// Unlike the decoders of zip_methods, these take the whole entry and return it as one string. The
// same method numbers appear in both tables.
struct MethodRow {
  std::uint16_t method;
  MethodDecoder decode;
};

// Stored and deflate entries are read whole at once; the other methods go
// through the streaming decoders of zip_methods.
constexpr std::array<MethodRow, 2> kMethods = {{
    {zip_method::stored, decode_stored},
    {zip_method::deflate, decode_deflate},
}};

// Here nullptr does not mean unsupported. It tells read_entry to use the streaming decoders, and
// data_offset has already refused methods that have none.
MethodDecoder decoder_for(std::uint16_t method) {
  for (const auto& row : kMethods) {
    if (row.method == method) return row.decode;
  }
  return nullptr;
}

}  // namespace

// ---- byte sources -----------------------------------------------------------

class ZipArchive::Source {
 public:
  // The archive deletes its source through this base, so the destructor must be virtual for the
  // file to be closed.
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `count` bytes at `offset`, or an error.
  virtual std::expected<std::string, ZipError> read_at(std::uint64_t offset, std::size_t count) = 0;
};

namespace {

// Owns the FILE and closes it on destruction. All reads share its one position, so each read_at
// seeks first and two must not run at the same time.
class FileSource final : public ZipArchive::Source {
 public:
  FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  ~FileSource() override { std::fclose(file_); }
  std::uint64_t size() const override { return size_; }
  std::expected<std::string, ZipError> read_at(std::uint64_t offset, std::size_t count) override {
    // Compared by subtraction, because offset + count could wrap around with values taken from the
    // archive. With a size of 100 and an offset of 90, a count of 20 exceeds the 10 left and is
    // refused.
    if (offset > size_ || count > size_ - offset) return std::unexpected(invalid("se corta antes de terminar"));
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
      return std::unexpected(damaged(os_error_text(errno)));
    }
    std::string out(count, '\0');
    if (count > 0 && std::fread(out.data(), 1, count, file_) != count) {
      // The size was measured on opening, so a short read without a stream error means the file
      // has shrunk since; it is reported as cut off, not as a system error.
      if (std::ferror(file_) != 0) return std::unexpected(damaged(os_error_text(errno)));
      return std::unexpected(invalid("se corta antes de terminar"));
    }
    return out;
  }

 private:
  std::FILE* file_;
  std::uint64_t size_;
};

// Holds its own copy of the archive's bytes and follows the same bounds rule as FileSource, so the
// rest of the code need not know which one it reads.
class MemorySource final : public ZipArchive::Source {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<std::string, ZipError> read_at(std::uint64_t offset, std::size_t count) override {
    if (offset > bytes_.size() || count > bytes_.size() - offset) {
      return std::unexpected(invalid("se corta antes de terminar"));
    }
    return bytes_.substr(static_cast<std::size_t>(offset), count);
  }

 private:
  std::string bytes_;
};

}  // namespace

// ---- archive ----------------------------------------------------------------

ZipArchive::ZipArchive(std::unique_ptr<Source> source) : source_(std::move(source)) {}
// These are defaulted here, after Source is defined, because destroying the unique_ptr needs the
// complete type.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, ZipError> ZipArchive::open(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(damaged(std::move(fd.error())));
  // release() gives up the descriptor, so the other overload is its only owner from here on.
  return open(fd->release());
}

// Takes ownership of `fd`, on failure too. Until fdopen succeeds it has to be closed directly;
// after that fclose closes it together with the FILE, and once the FileSource exists its
// destructor does.
std::expected<ZipArchive, ZipError> ZipArchive::open(int fd) {
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    // errno is saved before the cleanup, since closing may change it and the user would read the
    // wrong reason.
    const int error = errno;
    ::close(fd);
    return std::unexpected(damaged(os_error_text(error)));
  }
  if (std::fseek(file, 0, SEEK_END) != 0) {
    const int error = errno;
    std::fclose(file);
    return std::unexpected(damaged(os_error_text(error)));
  }
  // The position after seeking to the end is the file's size, and becomes the limit for every
  // later read_at.
  const long end = std::ftell(file);
  if (end < 0) {
    // A folder opens on Linux but cannot be positioned.
    const int error = errno;
    std::fclose(file);
    return std::unexpected(damaged(os_error_text(error)));
  }
  ZipArchive archive(std::make_unique<FileSource>(file, static_cast<std::uint64_t>(end)));
  if (auto read = archive.read_directory(); !read) return std::unexpected(read.error());
  return archive;
}

std::expected<ZipArchive, ZipError> ZipArchive::from_memory(std::string bytes) {
  ZipArchive archive(std::make_unique<MemorySource>(std::move(bytes)));
  if (auto read = archive.read_directory(); !read) return std::unexpected(read.error());
  return archive;
}

// Finds the end record, follows it to the central directory, fills entries_ and index_by_name_,
// and then checks that the entries do not overlap. It appends to both, so it is meant to run once,
// on a new archive. On an error the half-filled archive is dropped by open or from_memory.
std::expected<void, ZipError> ZipArchive::read_directory() {
  const std::uint64_t size = source_->size();
  // The end record alone is 22 bytes, which is also the size of an empty archive without a
  // comment.
  if (size < kEndRecordSize) return std::unexpected(invalid("no encontré el final de su índice"));
  // At most 22 + 65535 = 65557 bytes need searching, however large the file is.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndRecordSize + kMaxCommentSize));
  const std::uint64_t tail_start = size - tail_size;
  auto tail = source_->read_at(tail_start, tail_size);
  if (!tail) return std::unexpected(tail.error());

  // The end record is the last signature whose comment reaches no further
  // than the end of the file.
  std::optional<std::size_t> end_at;
  // Goes backwards from the last place where a whole record fits. With a tail of exactly 22 bytes,
  // `at` starts at 1 and the condition lowers it to 0 before the body runs, so offset 0 is tried
  // and the loop then stops.
  for (std::size_t at = tail_size - kEndRecordSize + 1; at-- > 0;) {
    if (u32_at(*tail, at) == kEndSignature && at + kEndRecordSize + u16_at(*tail, at + 20) <= tail_size) {
      end_at = at;
      break;
    }
  }
  if (!end_at) return std::unexpected(invalid("no encontré el final de su índice"));
  const std::uint64_t end_offset = tail_start + *end_at;
  // These fields are 16 and 32 bits wide, and are replaced below when the archive carries ZIP64
  // records with wider ones.
  std::uint64_t count = u16_at(*tail, *end_at + 10);
  std::uint64_t directory_size = u32_at(*tail, *end_at + 12);
  std::uint64_t directory_offset = u32_at(*tail, *end_at + 16);
  std::uint64_t directory_end = end_offset;

  // A ZIP64 locator, if there is one, takes the 20 bytes right before the end record. A missing
  // signature just means a plain ZIP, so it is not an error; once a locator is found, though, its
  // record must be valid.
  if (end_offset >= 20) {
    auto locator = source_->read_at(end_offset - 20, 20);
    if (locator && u32_at(*locator, 0) == kZip64LocatorSignature) {
      const std::uint64_t zip64_offset = u64_at(*locator, 8);
      auto record = source_->read_at(zip64_offset, 56);
      if (!record || u32_at(*record, 0) != kZip64EndSignature) {
        return std::unexpected(invalid("el final ZIP64 de su índice no es válido"));
      }
      count = u64_at(*record, 32);
      directory_size = u64_at(*record, 40);
      directory_offset = u64_at(*record, 48);
      // The directory must now end where the ZIP64 record starts, not where the ordinary end
      // record does.
      directory_end = zip64_offset;
    }
  }
  // Arranged so that neither side can wrap: the size is tested first, which keeps the subtraction
  // from going below zero. It also keeps the computation of prefix_ from going negative.
  if (directory_size > directory_end || directory_offset > directory_end - directory_size) {
    return std::unexpected(invalid("su índice queda fuera del archivo"));
  }
  // Bytes in front of the archive shift every recorded offset.
  prefix_ = directory_end - directory_size - directory_offset;
  // Rejects an absurd count before reserve allocates for it. A directory of 92 bytes allows 92 /
  // 46 + 1 = 3; a count of 4 is refused here, and a count of 3 fails in the loop when the bytes
  // run out.
  if (count > directory_size / kCentralHeaderSize + 1) {
    return std::unexpected(invalid("su índice tiene menos entradas de las que dice"));
  }

  auto directory = source_->read_at(directory_offset + prefix_, static_cast<std::size_t>(directory_size));
  if (!directory) return std::unexpected(directory.error());
  const std::string_view bytes = *directory;
  entries_.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `at` never passes the end of `bytes`, because each entry's full length is checked before it
    // is added, so the subtraction cannot wrap.
    if (bytes.size() - at < kCentralHeaderSize || u32_at(bytes, at) != kCentralHeaderSignature) {
      return std::unexpected(invalid("una entrada de su índice no es válida"));
    }
    ZipEntry entry;
    entry.made_by = u16_at(bytes, at + 4);
    entry.flags = u16_at(bytes, at + 8);
    entry.method = u16_at(bytes, at + 10);
    entry.modified_time = u16_at(bytes, at + 12);
    entry.modified_date = u16_at(bytes, at + 14);
    entry.crc32 = u32_at(bytes, at + 16);
    entry.compressed_size = u32_at(bytes, at + 20);
    entry.uncompressed_size = u32_at(bytes, at + 24);
    const std::size_t name_size = u16_at(bytes, at + 28);
    const std::size_t extra_size = u16_at(bytes, at + 30);
    const std::size_t comment_size = u16_at(bytes, at + 32);
    entry.external_attributes = u32_at(bytes, at + 38);
    entry.header_offset = u32_at(bytes, at + 42);
    const std::size_t variable = name_size + extra_size + comment_size;
    // The name, extra field and comment must all lie inside the directory before a view of any of
    // them is taken.
    if (bytes.size() - at - kCentralHeaderSize < variable) {
      return std::unexpected(invalid("una entrada de su índice no es válida"));
    }
    const std::string_view name = bytes.substr(at + kCentralHeaderSize, name_size);
    std::string_view extra = bytes.substr(at + kCentralHeaderSize + name_size, extra_size);
    // The zip64 field holds, in order, only the sizes and offset whose
    // 32-bit fields are saturated.
    while (extra.size() >= 4) {
      const std::uint16_t id = u16_at(extra, 0);
      // A field that claims more than remains is clipped, so the remove_prefix at the end of the
      // loop stays within `extra`.
      const std::size_t length = std::min<std::size_t>(u16_at(extra, 2), extra.size() - 4);
      std::string_view field = extra.substr(4, length);
      if (id == 0x0001) {
        // The order is fixed by the format, and a value is present only if its 32-bit field is
        // saturated. If just the header offset is 0xFFFFFFFF, the two sizes are skipped and the
        // first 8 bytes of the field are the offset.
        for (std::uint64_t* value : {&entry.uncompressed_size, &entry.compressed_size, &entry.header_offset}) {
          if (*value != 0xFFFFFFFF) continue;
          if (field.size() < 8) return std::unexpected(invalid("un campo ZIP64 de una entrada no es válido"));
          *value = u64_at(field, 0);
          field.remove_prefix(8);
        }
      }
      extra.remove_prefix(4 + length);
    }
    entry.name = decode_name(name, (entry.flags & 0x800) != 0);
    // The entry's position is its index in entries_, so this has to come before the push_back,
    // which also moves the name away. With repeated names the first entry keeps the name; later
    // ones can be reached only by index.
    index_by_name_.try_emplace(entry.name, entries_.size());
    entries_.push_back(std::move(entry));
    at += kCentralHeaderSize + variable;
  }
  // Each entry's local header and data must lie apart from every other's
  // and before the directory: the least an entry takes is its header and
  // its compressed data, so entries closer than that overlap.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(entries_.size());
  for (const auto& e : entries_) {
    if (e.compressed_size > std::numeric_limits<std::uint64_t>::max() - e.header_offset - kLocalHeaderSize) {
      return std::unexpected(invalid("los datos de una entrada quedan fuera del archivo"));
    }
    spans.emplace_back(e.header_offset, e.header_offset + kLocalHeaderSize + e.compressed_size);
  }
  // Once sorted by start, each span needs comparing only with the next. A header at 0 with 70
  // compressed bytes spans 0 to 100, so another header at 90 is refused, as are two entries that
  // share one header.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // The last span is held against the directory's start. Both sides are offsets as recorded,
    // without prefix_, so they can be compared directly.
    const std::uint64_t next = i + 1 < spans.size() ? spans[i + 1].first : directory_offset;
    if (spans[i].second > next) return std::unexpected(invalid("dos entradas se pisan"));
  }
  return {};
}

// Matches the decoded UTF-8 name exactly, and returns an index that check_entry, read_entry and
// the other index-taking methods accept.
std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  const auto it = index_by_name_.find(std::string(name));
  if (it == index_by_name_.end()) return std::nullopt;
  return it->second;
}

// The gate before any entry's data is read: it refuses encrypted entries and methods without a
// decoder, then returns the position of the first compressed byte in the source. Callers rely on
// it when they use the decoder without testing for nullptr.
std::expected<std::uint64_t, ZipError> ZipArchive::data_offset(const ZipEntry& entry) {
  if (entry.is_encrypted()) {
    return std::unexpected(ZipError{ZipError::Kind::unsupported, std::string(kZipEncryptedText)});
  }
  if (zip_method_decoder(entry.method) == nullptr) {
    return std::unexpected(ZipError{ZipError::Kind::unsupported, unsupported_method_text(entry.method)});
  }
  // Recorded offsets count from the archive's start, which prefix_ moves when other bytes come
  // before it. The test below catches a sum that wrapped.
  const std::uint64_t header = entry.header_offset + prefix_;
  if (header < entry.header_offset) return std::unexpected(invalid("la cabecera de una entrada no es válida"));
  auto local = source_->read_at(header, kLocalHeaderSize);
  if (!local || u32_at(*local, 0) != kLocalHeaderSignature) {
    return std::unexpected(invalid("la cabecera de una entrada no es válida"));
  }
  // The lengths of the name and extra field are taken from the local header, because they can
  // differ from those in the directory. With lengths of 8 and 28, the data starts 30 + 8 + 28 = 66
  // bytes after the header.
  const std::uint64_t start = header + kLocalHeaderSize + u16_at(*local, 26) + u16_at(*local, 28);
  const std::uint64_t size = source_->size();
  // The whole compressed range must lie inside the source, so later reads of it do not fail for
  // want of bytes unless the file changes.
  if (start > size || entry.compressed_size > size - start) {
    return std::unexpected(invalid("los datos de una entrada quedan fuera del archivo"));
  }
  return start;
}

// Tells whether an entry could be read, without touching its data. It knows no size limit, so a
// read with a cap may still refuse the entry.
std::expected<void, ZipError> ZipArchive::check_entry(std::size_t index) {
  if (index >= entries_.size())
    return std::unexpected(ZipError{ZipError::Kind::not_found, std::string(kZipNotFoundText)});
  auto start = data_offset(entries_[index]);
  if (!start) return std::unexpected(start.error());
  return {};
}

// Adds the size limit to the checks of data_offset. The limit applies to the size the directory
// records, and the readers then refuse data that goes past that size, so the two together bound
// the real output. An entry of exactly `cap` bytes passes.
std::expected<std::uint64_t, ZipError> ZipArchive::readable_entry(std::size_t index, std::uint64_t cap) {
  if (index >= entries_.size())
    return std::unexpected(ZipError{ZipError::Kind::not_found, std::string(kZipNotFoundText)});
  const ZipEntry& entry = entries_[index];
  auto start = data_offset(entry);
  if (!start) return std::unexpected(start.error());
  if (entry.uncompressed_size > cap) {
    return std::unexpected(ZipError{ZipError::Kind::too_large,
                                    fmt::format("la parte {} ocuparía {} bytes sin comprimir, más de los {} que abro",
                                                entry.name, entry.uncompressed_size, cap)});
  }
  return start;
}

// Returns a whole entry, verified. Stored and deflate entries are read and decoded in one go; the
// others are collected from read_entry_to.
std::expected<std::string, ZipError> ZipArchive::read_entry(std::size_t index, std::uint64_t cap) {
  auto start = readable_entry(index, cap);
  if (!start) return std::unexpected(start.error());
  const ZipEntry& entry = entries_[index];
  if (decoder_for(entry.method) == nullptr) {
    // The methods decoded only as streams.
    std::string data;
    // The string grows with the data instead of being allocated from the recorded size.
    // read_entry_to has already checked size and CRC when it succeeds, so they are not repeated
    // here.
    auto read = read_entry_to(index, [&](std::string_view chunk) -> std::expected<void, ZipError> {
      data.append(chunk);
      return {};
    });
    if (!read) return std::unexpected(read.error());
    return data;
  }
  auto compressed = source_->read_at(*start, static_cast<std::size_t>(entry.compressed_size));
  if (!compressed) return std::unexpected(compressed.error());
  auto data = decoder_for(entry.method)(*compressed, entry.uncompressed_size);
  if (!data) return data;
  // crc32_z with a null buffer gives the starting value, and its length is a size_t, so data over
  // 4 GiB goes in one call.
  const auto crc = static_cast<std::uint32_t>(
      crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data->data()), data->size()));
  if (crc != entry.crc32) return std::unexpected(damaged("una entrada no pasa su control de integridad (CRC)"));
  return data;
}

// Decodes an entry of any supported method into `sink` without holding it whole, and without a
// size limit of its own. The sink receives bytes before the CRC is known, so it should treat them
// as good only when this returns success.
std::expected<void, ZipError> ZipArchive::read_entry_to(std::size_t index, const ZipSink& sink) {
  if (index >= entries_.size())
    return std::unexpected(ZipError{ZipError::Kind::not_found, std::string(kZipNotFoundText)});
  const ZipEntry& entry = entries_[index];
  auto start = data_offset(entry);
  if (!start) return std::unexpected(start.error());
  constexpr std::size_t kInputChunk = std::size_t{1} << 20;
  std::uint64_t offset = *start;
  std::uint64_t left = entry.compressed_size;
  std::string chunk;
  // Reads up to 1 MiB at a time. When nothing is left, count is 0 and the empty string that comes
  // back is the end-of-input signal the decoders wait for. `chunk` sits outside the lambda so that
  // the returned view lives until the next call.
  const ZipChunkSource input = [&]() -> std::expected<std::string_view, ZipError> {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, kInputChunk));
    auto read = source_->read_at(offset, count);
    if (!read) return std::unexpected(read.error());
    chunk = std::move(*read);
    offset += count;
    left -= count;
    return std::string_view(chunk);
  };
  std::uint64_t produced = 0;
  uLong crc = crc32_z(0L, Z_NULL, 0);
  const ZipSink checked = [&](std::string_view bytes) -> std::expected<void, ZipError> {
    // Data past the recorded size is refused before it reaches the sink.
    if (bytes.size() > entry.uncompressed_size - produced) {
      return std::unexpected(damaged("los datos de una entrada no tienen el tamaño que dice el ZIP"));
    }
    // `produced` never exceeds the recorded size, because of the test above, which is also what
    // keeps that test's subtraction from wrapping.
    produced += bytes.size();
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
    return sink(bytes);
  };
  // Errors from the source, the decoder and the sink all come back here and go on unchanged.
  if (auto decoded = zip_method_decoder(entry.method)(entry, input, checked); !decoded) return decoded;
  // Excess data was stopped on its way to the sink, so a difference at this point means the stream
  // ended early.
  if (produced != entry.uncompressed_size)
    return std::unexpected(damaged("los datos de una entrada no tienen el tamaño que dice el ZIP"));
  if (static_cast<std::uint32_t>(crc) != entry.crc32)
    return std::unexpected(damaged("una entrada no pasa su control de integridad (CRC)"));
  return {};
}

std::expected<std::string, ZipError> ZipArchive::read_entry(std::string_view name, std::uint64_t cap) {
  const auto index = find(name);
  if (!index) return std::unexpected(ZipError{ZipError::Kind::not_found, std::string(kZipNotFoundText)});
  return read_entry(*index, cap);
}

// Gives an entry to `sink` in pieces of at most 1 MiB. A sink that returns false ends the reading
// early, which counts as success, not as an error.
std::expected<void, ZipError> ZipArchive::stream_entry(std::size_t index, const Sink& sink, std::uint64_t cap) {
  auto start = readable_entry(index, cap);
  if (!start) return std::unexpected(start.error());
  const ZipEntry& entry = entries_[index];
  // Small entries, and stored ones, go the whole way at once.
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
  // On this route the entry is read and verified whole before the sink sees any of it. Only
  // deflate entries above 1 MiB reach the loop further down, where pieces go out before the CRC
  // can be checked.
  if (entry.method != zip_method::deflate || entry.uncompressed_size <= kPiece) {
    auto data = read_entry(index, cap);
    if (!data) return std::unexpected(data.error());
    // An entry of 2.5 MiB goes out as two full pieces and one of 0.5 MiB, as substr clips the
    // last. An empty entry never calls the sink.
    for (std::size_t at = 0; at < data->size(); at += kPiece) {
      if (!sink(std::string_view(*data).substr(at, kPiece))) break;
    }
    return {};
  }
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
    return std::unexpected(damaged("no pude empezar a descomprimir una entrada"));
  std::string in;
  std::string out(static_cast<std::size_t>(kPiece), '\0');
  std::uint64_t read_in = 0;
  std::uint64_t produced = 0;
  uLong crc = crc32_z(0L, Z_NULL, 0);
  int status = Z_OK;
  bool stopped = false;
  while (status != Z_STREAM_END) {
    // New input is read only when zlib has used up the last piece, because next_in points into
    // `in` and replacing it sooner would lose the unread bytes.
    if (stream.avail_in == 0 && read_in < entry.compressed_size) {
      const auto count = static_cast<std::size_t>(std::min(kPiece, entry.compressed_size - read_in));
      auto piece = source_->read_at(*start + read_in, count);
      if (!piece) {
        inflateEnd(&stream);
        return std::unexpected(piece.error());
      }
      in = std::move(*piece);
      // Counted when read, not when inflated, so read_in reaching compressed_size means that no
      // more input can be fetched.
      read_in += count;
      stream.next_in = reinterpret_cast<Bytef*>(in.data());
      stream.avail_in = static_cast<uInt>(in.size());
    }
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const uInt in_before = stream.avail_in;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = out.size() - stream.avail_out;
    if (status != Z_OK && status != Z_STREAM_END && !(status == Z_BUF_ERROR && made > 0)) break;
    if (made == 0 && stream.avail_in == in_before && read_in >= entry.compressed_size && status != Z_STREAM_END) {
      status = Z_DATA_ERROR;  // input ran out before the end
      break;
    }
    produced += made;
    // Tested before the sink is called, so the sink never gets more than the recorded size.
    if (produced > entry.uncompressed_size) {
      inflateEnd(&stream);
      return std::unexpected(damaged("los datos de una entrada no tienen el tamaño que dice el ZIP"));
    }
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(out.data()), made);
    if (made > 0 && !sink(std::string_view(out.data(), made))) {
      // A flag rather than a direct return, so that inflateEnd below releases the zlib state on
      // this path as well.
      stopped = true;
      break;
    }
  }
  inflateEnd(&stream);
  // Comes before the final checks because a stopped entry has not been decoded to its end, and its
  // size and CRC would not match.
  if (stopped) return {};
  if (status != Z_STREAM_END)
    return std::unexpected(damaged("los datos comprimidos (deflate) de una entrada están dañados"));
  if (produced != entry.uncompressed_size)
    return std::unexpected(damaged("los datos de una entrada no tienen el tamaño que dice el ZIP"));
  if (static_cast<std::uint32_t>(crc) != entry.crc32)
    return std::unexpected(damaged("una entrada no pasa su control de integridad (CRC)"));
  return {};
}

// Reads the entry through read_entry, with its cap and integrity checks, and then refuses bytes
// that are not valid UTF-8 instead of repairing them as decode_name may do with names.
std::expected<std::string, ZipError> ZipArchive::read_text(std::string_view name, std::uint64_t cap) {
  auto data = read_entry(name, cap);
  if (data && !is_valid_utf8(*data)) return std::unexpected(damaged("stream did not contain valid UTF-8"));
  return data;
}

}  // namespace velko
