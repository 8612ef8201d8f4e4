/*
 * Builds a ZIP archive through minizip, whose output goes through I/O callbacks into either a
 * descriptor or a string in memory. An entry comes in as plain bytes that minizip deflates, or
 * already deflated by a separate step that needs no writer and is then copied in raw. Opening an
 * entry closes the one before it, and finishing closes the last one and writes the central
 * directory. Limits are checked against a pessimistic forecast of the archive's size before bytes
 * go to minizip. Failed writes to the sink are remembered in the shared state and reported after
 * the minizip call returns.
 */
#include "common/zip/zip_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include "common/os_error.hpp"

namespace velko {

namespace {

// Fixed parts of the records only. Each entry's name is added twice in the forecasts, as it stands
// in both the local and the central header.
constexpr std::uint64_t kLocalHeaderBytes = 30;
constexpr std::uint64_t kCentralHeaderBytes = 46;
constexpr std::uint64_t kEndRecordBytes = 22;
// Compressed bytes that zlib and minizip may still hold back for the open
// entry: one pending block (16 Ki symbols of at most 6 bytes), zlib's output
// buffer and minizip's 64 KiB buffer, with room to spare.
constexpr std::uint64_t kUnflushedBytes = std::uint64_t{1} << 20;
// minizip takes lengths as unsigned int.
constexpr std::size_t kMaxWriteChunk = std::size_t{1} << 30;

constexpr std::uint32_t kFileAttributes = 0x81A40000u;    // S_IFREG | 0644, no MS-DOS bits
constexpr std::uint32_t kFolderAttributes = 0x41ED0010u;  // S_IFDIR | 0755, MS-DOS directory
// minizip marks a deflated entry as text when zlib judged it so.
constexpr uLong kTextAttribute = 1;
constexpr uLong kVersionMadeBy = 20;  // host 0 (MS-DOS), version 2.0
// Without this bit a reader takes the name as code page 437. ASCII reads the same both ways, so
// open_entry sets it only for names with other bytes.
constexpr uLong kUtf8NameFlag = 0x800;
// Shared by deflate_entry and open_entry; a change in one place alone would make their streams
// differ.
constexpr int kDeflateLevel = 6;

// What deflate can turn `bytes` into at worst (zlib's own bound, raw).
std::uint64_t deflate_bound(std::uint64_t bytes) { return bytes + (bytes >> 12) + (bytes >> 14) + (bytes >> 25) + 13; }

// The cast matters where char is signed: byte 0xC3 would be negative there and pass as ASCII.
bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

}  // namespace

// Touches no ZipWriter state, so it can run apart from the writer. The size and CRC are those of
// the plain bytes, which add_deflated needs when it closes the raw entry.
DeflatedEntry deflate_entry(std::string_view bytes) {
  // The parameters minizip deflates a file entry with, so that the stream
  // is the one `write` would have made.
  z_stream stream{};
  // Negative window bits give a bare deflate stream, without zlib's header and trailer, as ZIP
  // entries hold it.
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  DeflatedEntry entry;
  entry.size = bytes.size();
  entry.deflated.resize(std::max<std::uint64_t>(deflate_bound(bytes.size()), deflateBound(&stream, bytes.size())));
  // Set once, since deflate moves next_in forward itself. next_out is worked out anew on each pass
  // because a resize can move the buffer.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  std::size_t in_left = bytes.size();
  std::size_t out_left = entry.deflated.size();
  int status = Z_OK;
  while (status == Z_OK) {
    // The free space always lies at the buffer's end. When 100 bytes are full, the size becomes
    // 200 with 100 left, so output goes on at offset 100.
    if (out_left == 0) {
      out_left = entry.deflated.size();
      entry.deflated.resize(entry.deflated.size() * 2);
    }
    stream.next_out = reinterpret_cast<Bytef*>(entry.deflated.data() + entry.deflated.size() - out_left);
    // zlib counts in 32-bit uInt, so larger buffers go in steps. Once the remaining input fits one
    // chunk, this and every later call passes Z_FINISH; empty input does so at once.
    const auto in_chunk = static_cast<uInt>(std::min<std::size_t>(in_left, kMaxWriteChunk));
    const auto out_chunk = static_cast<uInt>(std::min<std::size_t>(out_left, kMaxWriteChunk));
    stream.avail_in = in_chunk;
    stream.avail_out = out_chunk;
    status = deflate(&stream, in_chunk == in_left ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_chunk - stream.avail_in;
    out_left -= out_chunk - stream.avail_out;
    // Z_BUF_ERROR means no progress was possible in this call, not a broken stream, so the loop
    // goes on with fresh room. Z_STREAM_END ends it.
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  entry.text = stream.data_type == Z_TEXT;
  deflateEnd(&stream);
  entry.deflated.resize(entry.deflated.size() - out_left);
  std::uint64_t crc = crc32(0, nullptr, 0);
  for (std::string_view rest = bytes; !rest.empty();) {
    const std::string_view chunk = rest.substr(0, kMaxWriteChunk);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    rest.remove_prefix(chunk.size());
  }
  entry.crc = static_cast<std::uint32_t>(crc);
  return entry;
}

// Packs the UTC date into the high 16 bits and the time into the low 16, in steps of two seconds.
// 2024-03-15 13:45:31 gives date 0x586F and time 0x6DAF, which reads back as 13:45:30. The year
// has seven bits counted from 1980, so moments outside 1980 to 2107 become 1980-01-01 00:00.
std::uint32_t dos_date_time(std::chrono::system_clock::time_point moment) {
  constexpr std::uint32_t kEarliest = (((0u << 9) | (1u << 5) | 1u) << 16);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm utc{};
  if (gmtime_r(&seconds, &utc) == nullptr) return kEarliest;
  const int year = utc.tm_year + 1900;
  if (year < 1980 || year > 2107) return kEarliest;
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
  const auto time = static_cast<std::uint32_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
  return (date << 16) | time;
}

// minizip holds a raw pointer to this object as its stream, so it must not change address while
// the archive is open. Keeping it behind a unique_ptr lets a ZipWriter move freely.
struct ZipWriter::State {
  // The sink: a descriptor, or memory.
  bool in_memory = false;
  // Borrowed: neither the close callback nor the destructor closes it. It must allow pwrite, and
  // the archive starts at the file's offset 0.
  int fd = -1;
  std::string memory;
  // Where the next write lands. It can lie below `size`, the furthest end reached, when minizip
  // goes back to fill in a header.
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  int saved_errno = 0;

  zipFile zip = nullptr;
  ZipWriterLimits limits;
  std::uint64_t entries = 0;
  // What the central directory will take for the entries so far.
  std::uint64_t directory_bytes = 0;

  bool entry_open = false;
  std::string entry_name;
  // Plain bytes accepted so far, before deflating.
  std::uint64_t entry_bytes = 0;

  bool finished = false;
  std::expected<void, std::string> outcome;

  std::string minizip_error(int code) {
    if (code == ZIP_ERRNO) return os_error_text(saved_errno != 0 ? saved_errno : EIO);
    return fmt::format("zip: the archive library failed (error {})", code);
  }

  // minizip's I/O, over the sink.
  static voidpf open(voidpf opaque, const void*, int) { return opaque; }
  static uLong read(voidpf, voidpf, void*, uLong) { return 0; }
  // Reports the full length and advances even after a failure, so callers learn of it from
  // sink_state, not from minizip's code. In memory, writing 12 bytes at position 14 of a 100-byte
  // archive overwrites in place; the string grows only past its end.
  static uLong write(voidpf, voidpf stream, const void* buffer, uLong length) {
    auto& self = *static_cast<State*>(stream);
    const auto* bytes = static_cast<const char*>(buffer);
    if (self.in_memory) {
      if (self.memory.size() < self.position + length) self.memory.resize(self.position + length);
      std::memcpy(self.memory.data() + self.position, bytes, length);
    } else {
      std::size_t done = 0;
      while (done < length) {
        const ssize_t wrote = ::pwrite(self.fd, bytes + done, length - done, static_cast<off_t>(self.position + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
          // Kept for the caller, not shown to minizip: its paths for a
          // failed write leak memory, and the archive is lost anyway.
          if (self.saved_errno == 0) self.saved_errno = wrote < 0 ? errno : ENOSPC;
          break;
        }
        done += static_cast<std::size_t>(wrote);
      }
    }
    self.position += length;
    self.size = std::max(self.size, self.position);
    return length;
  }
  static ZPOS64_T tell(voidpf, voidpf stream) { return static_cast<State*>(stream)->position; }
  // Moves only the recorded position; the descriptor's own offset plays no part.
  static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto& self = *static_cast<State*>(stream);
    switch (origin) {
      case ZLIB_FILEFUNC_SEEK_SET:
        self.position = offset;
        return 0;
      case ZLIB_FILEFUNC_SEEK_CUR:
        self.position += offset;
        return 0;
      case ZLIB_FILEFUNC_SEEK_END:
        self.position = self.size + offset;
        return 0;
      default:
        return -1;
    }
  }
  static int close(voidpf, voidpf) { return 0; }
  static int error(voidpf, voidpf) { return 0; }

  // The first failed write of the sink, once it happened.
  std::expected<void, std::string> sink_state() const {
    if (saved_errno != 0) return std::unexpected(os_error_text(saved_errno));
    return {};
  }

  std::expected<void, std::string> open_zip() {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = &State::open;
    functions.zread_file = &State::read;
    functions.zwrite_file = &State::write;
    functions.ztell64_file = &State::tell;
    functions.zseek64_file = &State::seek;
    functions.zclose_file = &State::close;
    functions.zerror_file = &State::error;
    functions.opaque = this;
    zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
    if (zip == nullptr) return std::unexpected(minizip_error(ZIP_ERRNO));
    return {};
  }

  // Closing flushes what deflate held back, so a full disk may first show here. The flag drops
  // before the close, so a failed close is not tried again by finish.
  std::expected<void, std::string> close_entry() {
    if (!entry_open) return {};
    entry_open = false;
    const int code = zipCloseFileInZip(zip);
    if (code != ZIP_OK) return std::unexpected(minizip_error(code));
    return sink_state();
  }

  // Refuses an entry that would take the archive into ZIP64.
  std::expected<void, std::string> check_new_entry(std::string_view name) {
    if (entries >= limits.max_entries) return std::unexpected(std::string(kZipTooManyEntriesText));
    // Counts the entry as if it were empty. For "a.txt" in a new archive: 30 + 5 + 13 + 0 + 46 + 5
    // + 22 = 121 bytes.
    const std::uint64_t projected = position + kLocalHeaderBytes + name.size() + deflate_bound(0) + directory_bytes +
                                    kCentralHeaderBytes + name.size() + kEndRecordBytes;
    if (projected > limits.max_archive_bytes) return std::unexpected(std::string(kZipArchiveTooLargeText));
    return {};
  }

  // Whether an entry of `bytes` that deflates to `deflated` bytes passes
  // every check `write` would make on the way, whatever its chunks.
  bool fits_unchecked(std::string_view name, std::uint64_t bytes, std::uint64_t deflated) const {
    if (bytes > limits.max_entry_bytes) return false;
    // The worst forecast `write` could reach: all deflated bytes already out, and a chunk as large
    // as the entry still to come. This entry's directory record is added by hand because
    // open_entry has not counted it yet. A false answer therefore does not prove that `write`
    // would refuse the entry.
    const std::uint64_t highest = position + kLocalHeaderBytes + name.size() + deflated + kUnflushedBytes +
                                  deflate_bound(bytes) + directory_bytes + kCentralHeaderBytes + name.size() +
                                  kEndRecordBytes;
    return highest <= limits.max_archive_bytes;
  }

  std::expected<void, std::string> open_entry(std::string_view name, bool folder,
                                              std::chrono::system_clock::time_point modified, bool raw = false,
                                              bool text = false) {
    // The order counts: after finish there is no minizip handle to use, and the previous entry
    // must be flushed before check_new_entry reads `position`.
    if (finished) return std::unexpected(std::string("zip: the archive is already finished"));
    if (auto closed = close_entry(); !closed) return closed;
    if (auto sink = sink_state(); !sink) return sink;
    if (auto allowed = check_new_entry(name); !allowed) return allowed;
    zip_fileinfo info{};
    info.dosDate = dos_date_time(modified);
    info.external_fa = folder ? kFolderAttributes : kFileAttributes;
    // With raw data minizip runs no deflate of its own to judge the text flag, so it is handed
    // over here.
    info.internal_fa = text ? kTextAttribute : 0;
    // The view need not end in a null byte, which minizip's C string requires.
    const std::string owned(name);
    const int code =
        zipOpenNewFileInZip4_64(zip, owned.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, folder ? 0 : Z_DEFLATED,
                                folder ? 0 : kDeflateLevel, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                nullptr, 0, kVersionMadeBy, is_ascii(name) ? 0 : kUtf8NameFlag, 0);
    if (code != ZIP_OK) return std::unexpected(minizip_error(code));
    ++entries;
    directory_bytes += kCentralHeaderBytes + name.size();
    entry_open = true;
    entry_name = owned;
    entry_bytes = 0;
    return sink_state();
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
// The archive held so far is finished before it is replaced, and its outcome is dropped. A
// moved-from writer has no state and may only be destroyed or assigned to.
ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept {
  if (this != &other) {
    if (state_) (void)finish();
    state_ = std::move(other.state_);
  }
  return *this;
}
// Finishing here also releases minizip's handle, but its error is lost; callers who need the
// outcome call finish themselves.
ZipWriter::~ZipWriter() {
  if (state_) (void)finish();
}

std::expected<ZipWriter, std::string> ZipWriter::to_descriptor(int fd, ZipWriterLimits limits) {
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->limits = limits;
  if (auto opened = state->open_zip(); !opened) return std::unexpected(opened.error());
  return ZipWriter(std::move(state));
}

std::expected<ZipWriter, std::string> ZipWriter::to_memory(ZipWriterLimits limits) {
  auto state = std::make_unique<State>();
  state->in_memory = true;
  state->limits = limits;
  if (auto opened = state->open_zip(); !opened) return std::unexpected(opened.error());
  return ZipWriter(std::move(state));
}

std::expected<void, std::string> ZipWriter::add_folder(std::string_view name,
                                                       std::chrono::system_clock::time_point modified) {
  std::string folder(name);
  // The trailing slash is what marks a folder by name: "docs" is written as "docs/".
  if (!folder.ends_with('/')) folder.push_back('/');
  return state_->open_entry(folder, true, modified);
}

std::expected<void, std::string> ZipWriter::begin_file(std::string_view name,
                                                       std::chrono::system_clock::time_point modified) {
  return state_->open_entry(name, false, modified);
}

// Both limits are checked chunk by chunk before minizip sees the data. A refusal leaves the entry
// open with the earlier chunks in it; empty input succeeds without writing.
std::expected<void, std::string> ZipWriter::write(std::string_view bytes) {
  State& state = *state_;
  if (!state.entry_open) return std::unexpected(std::string("zip: no entry is open"));
  while (!bytes.empty()) {
    const std::string_view chunk = bytes.substr(0, kMaxWriteChunk);
    if (state.entry_bytes + chunk.size() > state.limits.max_entry_bytes) {
      return std::unexpected(fmt::format(fmt::runtime(kZipEntryTooLargeText), state.entry_name));
    }
    // `position` lags behind the data given to minizip, hence the allowance for unflushed bytes. A
    // 1 MiB chunk counts as 1048576 + 256 + 64 + 0 + 13 = 1048909 bytes at worst.
    const std::uint64_t projected =
        state.position + kUnflushedBytes + deflate_bound(chunk.size()) + state.directory_bytes + kEndRecordBytes;
    if (projected > state.limits.max_archive_bytes) return std::unexpected(std::string(kZipArchiveTooLargeText));
    const int code = zipWriteInFileInZip(state.zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (code != ZIP_OK) return std::unexpected(state.minizip_error(code));
    if (auto sink = state.sink_state(); !sink) return sink;
    state.entry_bytes += chunk.size();
    bytes.remove_prefix(chunk.size());
  }
  return {};
}

// The entry stays open afterwards, so errors from its last flush appear in the next call that
// closes it, or in finish.
std::expected<void, std::string> ZipWriter::add_file(std::string_view name, std::string_view bytes,
                                                     std::chrono::system_clock::time_point modified) {
  if (auto begun = begin_file(name, modified); !begun) return begun;
  return write(bytes);
}

// Answers false when nothing of this entry was written, and the caller can then take begin_file
// and `write`, which report any refusal in their own words. Errors mean that minizip, the sink or
// the entry count failed it.
std::expected<bool, std::string> ZipWriter::add_deflated(std::string_view name, const DeflatedEntry& entry,
                                                         std::chrono::system_clock::time_point modified) {
  State& state = *state_;
  if (state.finished) return false;
  if (auto closed = state.close_entry(); !closed) return std::unexpected(closed.error());
  if (!state.fits_unchecked(name, entry.size, entry.deflated.size())) return false;
  if (auto opened = state.open_entry(name, false, modified, true, entry.text); !opened)
    return std::unexpected(opened.error());
  // This entry is closed below with its size and CRC; left set, the flag would make close_entry
  // close it a second time.
  state.entry_open = false;
  std::string_view rest = entry.deflated;
  int code = ZIP_OK;
  while (code == ZIP_OK && !rest.empty()) {
    const std::string_view chunk = rest.substr(0, kMaxWriteChunk);
    code = zipWriteInFileInZip(state.zip, chunk.data(), static_cast<unsigned>(chunk.size()));
    rest.remove_prefix(chunk.size());
  }
  // Runs even after a failed write, so minizip's entry does not stay open; the first error is the
  // one kept. minizip saw only deflated bytes, so the plain size and CRC come from the caller.
  const int closed = zipCloseFileInZipRaw64(state.zip, entry.size, entry.crc);
  if (code == ZIP_OK) code = closed;
  if (code != ZIP_OK) return std::unexpected(state.minizip_error(code));
  state.entry_bytes = entry.size;
  if (auto sink = state.sink_state(); !sink) return std::unexpected(sink.error());
  return true;
}

// Later calls return the stored outcome without touching the archive. zipClose runs even when the
// last entry failed to close, as it frees the handle; that earlier error then takes precedence.
std::expected<void, std::string> ZipWriter::finish() {
  State& state = *state_;
  if (state.finished) return state.outcome;
  state.finished = true;
  auto closed = state.close_entry();
  const int code = zipClose(state.zip, nullptr);
  state.zip = nullptr;
  if (!closed) {
    state.outcome = closed;
  } else if (code != ZIP_OK) {
    state.outcome = std::unexpected(state.minizip_error(code));
  } else {
    state.outcome = state.sink_state();
  }
  return state.outcome;
}

// Holds a whole archive only after finish has succeeded, and stays empty for a descriptor. The
// reference lives no longer than the writer's state.
const std::string& ZipWriter::bytes() const { return state_->memory; }

}  // namespace velko
