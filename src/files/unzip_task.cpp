#include "files/unzip_task.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "files/archive_names.hpp"
#include "files/failure_texts.hpp"
#include "files/held_removal.hpp"
#include "files/library_reasons.hpp"
#include "files/output_naming.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

enum class Format { zip, seven_zip };

// A link's target is read whole; real ones are short.
constexpr std::uint64_t kMaxLinkTarget = 4096;

std::atomic<unsigned> temporary_counter{0};

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(separators, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool is_drive(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Whether a name, read with "/" and "\" as separators, could reach outside
// the folder: a root, a drive, a parent component or a NUL.
bool unsafe_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return true;
  const auto parts = split(name, "/\\");
  if (parts.front().empty() || is_drive(parts.front())) return true;
  for (const auto part : parts) {
    if (part == "..") return true;
  }
  return false;
}

// A link may point only at a place inside the folder, judged without
// touching the disk: leading ".." components no more than the folders above
// the link, then plain names (so no ".." ever follows a name that might
// itself be a link).
bool link_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.find('\0') != std::string_view::npos) return false;
  const auto parts = split(target, "/\\");
  if (parts.front().empty() || is_drive(parts.front())) return false;
  bool named = false;
  std::size_t up = 0;
  for (const auto part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named || ++up > depth) return false;
    } else {
      named = true;
    }
  }
  return true;
}

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

using FileFiller = std::function<std::expected<void, std::string>(int fd)>;

// How many files may be made between two looks at the disk.
constexpr std::uint64_t kFilesRecheck = 1024;

// 100000 as "100.000".
std::string grouped(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

// Keeps the disk's margins free while an extraction writes: bytes and files
// (inodes) are granted from what the last look at the disk left above each
// margin. Entries are counted against the archive's limit too, for a disk
// that does not count its files.
class DiskRoom {
 public:
  DiskRoom(const DiskSpaceProbe& probe, const UnzipLimits& limits) : probe_(probe), limits_(limits), bytes_(probe) {}

  // One more entry of the archive.
  std::expected<void, std::string> take_entry() { return check_entries(++entries_); }

  // An archive that tells its count before anything is written.
  std::expected<void, std::string> check_entries(std::uint64_t count) {
    if (count <= limits_.max_entries) return {};
    exhausted_ = true;
    return std::unexpected(fmt::format("El comprimido tiene más de {} archivos y carpetas: no lo descomprimo",
                                       grouped(limits_.max_entries)));
  }

  // One more file, folder or link made on the disk of `fd`.
  std::expected<void, std::string> take_file(int fd) {
    if (files_granted_ > 0) {
      --files_granted_;
      return {};
    }
    const auto space = probe_ ? probe_(fd) : std::nullopt;
    if (!space || space->files_total == 0) {
      files_granted_ = kFilesRecheck;  // the system cannot tell: look again later
      return {};
    }
    const std::uint64_t margin = unzip_files_margin(space->files_total);
    if (space->files_available <= margin) {
      exhausted_ = true;
      return std::unexpected(
          fmt::format("No hay lugar para descomprimirlo: el disco quedaría con lugar para menos de {} archivos nuevos",
                      grouped(margin)));
    }
    files_granted_ = std::min(space->files_available - margin - 1, kFilesRecheck);
    return {};
  }

  std::expected<void, std::string> take(int fd, std::uint64_t bytes) {
    auto taken = bytes_.take(fd, bytes);
    if (taken) return {};
    exhausted_ = true;
    return std::unexpected(fmt::format("No hay lugar para descomprimirlo: el disco quedaría con menos de {} libres",
                                       disk_margin_text(taken.error())));
  }

  bool exhausted() const { return exhausted_; }

 private:
  const DiskSpaceProbe& probe_;
  const UnzipLimits& limits_;
  DiskBytes bytes_;
  std::uint64_t files_granted_ = 0;
  std::uint64_t entries_ = 0;
  bool exhausted_ = false;
};

// An entry whose name would leave the folder, or pass through a link.
std::string unsafe_name_text(std::string_view kind, std::string_view name) {
  return fmt::format("El {} trae un nombre que saldría de la carpeta ({}): no lo descomprimo", kind, shown_name(name));
}

// Writes entries under the target folder, walking it by descriptor.
class Extraction {
 public:
  Extraction(Descriptor root, Format format, DiskRoom& room)
      : root_(std::move(root)), kind_(format == Format::zip ? "ZIP" : "7z"), room_(room) {}

  // The entry's path components: "." and empty ones dropped.
  std::vector<std::string> components(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto part : split(name, "/")) {
      if (!part.empty() && part != ".") out.emplace_back(part);
    }
    return out;
  }

  std::expected<void, std::string> folder(std::span<const std::string> parts, std::string_view name) {
    auto opened = walk(parts, name);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return {};
  }

  std::expected<void, std::string> file(std::span<const std::string> parts, std::string_view name,
                                        const FileFiller& fill) {
    auto parent = walk(parts.first(parts.size() - 1), name);
    if (!parent) return std::unexpected(std::move(parent.error()));
    // Under a temporary name until the data has passed its checks.
    const std::string temporary = fmt::format(".velko-{}-{}.part", ::getpid(), temporary_counter++);
    if (auto room = room_.take_file(parent->get()); !room) return room;
    const int fd =
        ::openat(parent->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto filled = fill(fd);
    if (::close(fd) != 0 && filled) filled = std::unexpected(os_error_text(errno));
    if (filled) filled = place(parent->get(), temporary, parts.back(), name);
    if (!filled) ::unlinkat(parent->get(), temporary.c_str(), 0);
    return filled;
  }

  std::expected<void, std::string> link(std::span<const std::string> parts, std::string_view name,
                                        const std::string& target) {
    if (!link_stays_inside(target, parts.size() - 1)) {
      return std::unexpected(fmt::format("El {} trae un enlace que apunta fuera de la carpeta ({}): no lo descomprimo",
                                         kind_, shown_name(name)));
    }
    auto parent = walk(parts.first(parts.size() - 1), name);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (auto room = room_.take_file(parent->get()); !room) return room;
    if (::symlinkat(target.c_str(), parent->get(), parts.back().c_str()) != 0) {
      if (errno == EEXIST) return std::unexpected(twice(name));
      return std::unexpected(os_error_text(errno));
    }
    return {};
  }

 private:
  std::string twice(std::string_view name) const {
    return fmt::format("El {} trae dos veces {}: no lo descomprimo", kind_, shown_name(name));
  }

  // Opens (making what is missing) each folder in turn, never through a link.
  std::expected<Descriptor, std::string> walk(std::span<const std::string> parts, std::string_view name) {
    Descriptor at(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (at.get() < 0) return std::unexpected(os_error_text(errno));
    for (const auto& part : parts) {
      if (::mkdirat(at.get(), part.c_str(), 0777) == 0) {
        if (auto room = room_.take_file(at.get()); !room) return std::unexpected(std::move(room.error()));
      } else if (errno != EEXIST) {
        return std::unexpected(os_error_text(errno));
      }
      Descriptor next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) {
        const int error = errno;
        // A link in the way (an earlier entry made it): never walked through.
        struct stat info {};
        if (::fstatat(at.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
          return std::unexpected(unsafe_name_text(kind_, name));
        }
        return std::unexpected(os_error_text(error));
      }
      at = std::move(next);
    }
    return at;
  }

  // Gives the checked file its name, never replacing anything there.
  std::expected<void, std::string> place(int folder, const std::string& temporary, const std::string& final_name,
                                         std::string_view name) {
    if (::renameat2(folder, temporary.c_str(), folder, final_name.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without the flag: a new hard link refuses to replace too.
      if (::linkat(folder, temporary.c_str(), folder, final_name.c_str(), 0) == 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        return {};
      }
    }
    if (errno == EEXIST) return std::unexpected(twice(name));
    return std::unexpected(os_error_text(errno));
  }

  Descriptor root_;
  std::string_view kind_;
  DiskRoom& room_;
};

std::expected<void, std::string> extract_zip(UniqueFd file, Extraction& extraction, DiskRoom& room) {
  auto opened = ZipArchive::open(file.release());
  if (!opened) return std::unexpected(archive_error_text(std::move(opened.error())));
  ZipArchive& archive = *opened;
  if (auto fits = room.check_entries(archive.entries().size()); !fits) return fits;
  for (std::size_t i = 0; i < archive.entries().size(); ++i) {
    const ZipEntry& entry = archive.entries()[i];
    const std::string& name = entry.name;
    if (unsafe_name(name)) return std::unexpected(unsafe_name_text("ZIP", name));
    const auto parts = extraction.components(name);
    if (parts.empty()) return std::unexpected(unsafe_name_text("ZIP", name));
    std::expected<void, std::string> done;
    const bool unix_link = (entry.made_by >> 8) == 3 && ((entry.external_attributes >> 16) & S_IFMT) == S_IFLNK;
    if (entry.is_directory()) {
      done = extraction.folder(parts, name);
    } else if (unix_link) {
      auto target = archive.read_entry(i, kMaxLinkTarget);
      if (!target) return std::unexpected(archive_error_text(std::move(target.error())));
      done = extraction.link(parts, name, *target);
    } else {
      done = extraction.file(parts, name, [&](int fd) -> std::expected<void, std::string> {
        std::optional<std::string> write_error;
        auto read = archive.read_entry_to(i, [&](std::string_view chunk) -> std::expected<void, ZipError> {
          if (auto room_left = room.take(fd, chunk.size()); !room_left) {
            write_error = room_left.error();
            return std::unexpected(ZipError{ZipError::Kind::io, room_left.error()});
          }
          if (auto wrote = write_all(fd, chunk); !wrote) {
            write_error = wrote.error();
            return std::unexpected(ZipError{ZipError::Kind::io, wrote.error()});
          }
          return {};
        });
        if (write_error) return std::unexpected(*write_error);
        if (!read) return std::unexpected(archive_error_text(std::move(read.error())));
        return {};
      });
    }
    if (!done) return done;
  }
  return {};
}

std::string libarchive_error(struct archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? lossy_utf8(text) : std::string();
}

// The 7z coders by their ids, for the methods this build's 7z reader may
// lack; both spellings of the branch filters' ids are listed.
struct SevenZipMethod {
  std::uint32_t id;
  std::string_view name;
};
constexpr std::array<SevenZipMethod, 22> kSevenZipMethods{{
    {0x03, "Delta"},         {0x04, "BCJ (x86)"},       {0x03030103, "BCJ (x86)"}, {0x0303011B, "BCJ2"},
    {0x05, "PowerPC"},       {0x03030205, "PowerPC"},   {0x06, "IA-64"},           {0x03030401, "IA-64"},
    {0x07, "ARM"},           {0x03030501, "ARM"},       {0x08, "ARM Thumb"},       {0x03030701, "ARM Thumb"},
    {0x09, "SPARC"},         {0x03030805, "SPARC"},     {0x0A, "ARM64"},           {0x0B, "RISC-V"},
    {0x040109, "Deflate64"}, {0x04F71101, "Zstandard"}, {0x04F71102, "Brotli"},    {0x04F71104, "LZ4"},
    {0x04F71105, "LZ5"},     {0x04F71106, "Lizard"},
}};

// libarchive names a coder it cannot run only by its id ("Unknown codec ID:
// 4f71101", "Unexpected codec ID: a", "Unsupported filter a for 0"): that
// error becomes which method is missing.
std::optional<std::string> missing_method_text(std::string_view error) {
  std::size_t at = std::string_view::npos;
  for (const std::string_view lead : {"codec ID: ", "Unsupported filter "}) {
    if (const std::size_t found = error.find(lead); found != std::string_view::npos) {
      at = found + lead.size();
      break;
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t id = 0;
  const auto [end, failed] = std::from_chars(error.data() + at, error.data() + error.size(), id, 16);
  if (failed != std::errc() || end == error.data() + at) return std::nullopt;
  for (const auto& method : kSevenZipMethods) {
    if (method.id == id) return fmt::format("Este 7z usa el método {}, que todavía no sé descomprimir", method.name);
  }
  return fmt::format("Este 7z usa un método que no conozco (código {:x}): no lo puedo descomprimir", id);
}

std::string seven_zip_error(struct archive* reader, const fs::path& path) {
  std::string text = libarchive_error(reader);
  if (auto missing = missing_method_text(text)) return std::move(*missing);
  return seven_zip_reason(text, archive_errno(reader), path);
}

std::expected<void, std::string> extract_7z(int file, const fs::path& path, Extraction& extraction, DiskRoom& room) {
  const Utf8Locale utf8;
  std::unique_ptr<struct archive, int (*)(struct archive*)> reader(archive_read_new(), archive_read_free);
  if (!reader) return std::unexpected(std::string("No pude empezar a leer el 7z"));
  archive_read_support_format_7zip(reader.get());
  // The descriptor stays the caller's: libarchive does not close it.
  if (archive_read_open_fd(reader.get(), file, 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(seven_zip_error(reader.get(), path));
  }
  while (true) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) return std::unexpected(seven_zip_error(reader.get(), path));
    if (auto fits = room.take_entry(); !fits) return fits;
    std::string name = archive_entry_text(archive_entry_pathname_utf8(entry), archive_entry_pathname_w(entry));
    std::ranges::replace(name, '\\', '/');
    if (unsafe_name(name)) return std::unexpected(unsafe_name_text("7z", name));
    const auto parts = extraction.components(name);
    if (parts.empty()) return std::unexpected(unsafe_name_text("7z", name));

    std::expected<void, std::string> done;
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      done = extraction.folder(parts, name);
    } else if (type == AE_IFLNK) {
      const std::string target = archive_entry_text(archive_entry_symlink_utf8(entry), archive_entry_symlink_w(entry));
      done = extraction.link(parts, name, target);
    } else {
      done = extraction.file(parts, name, [&](int fd) -> std::expected<void, std::string> {
        std::int64_t end = 0;
        while (true) {
          const void* block = nullptr;
          std::size_t size = 0;
          la_int64_t offset = 0;
          const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
          if (read == ARCHIVE_EOF) break;
          if (read < ARCHIVE_WARN) return std::unexpected(seven_zip_error(reader.get(), path));
          if (auto room_left = room.take(fd, size); !room_left) return room_left;
          if (offset != end && ::lseek(fd, offset, SEEK_SET) < 0) return std::unexpected(os_error_text(errno));
          if (auto wrote = write_all(fd, std::string_view(static_cast<const char*>(block), size)); !wrote) {
            return wrote;
          }
          end = offset + static_cast<std::int64_t>(size);
        }
        // A hole at the end still counts towards the size.
        if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) > end) {
          if (::ftruncate(fd, archive_entry_size(entry)) != 0) return std::unexpected(os_error_text(errno));
        }
        if (end > 0 && (archive_entry_mtime_is_set(entry) != 0 || archive_entry_atime_is_set(entry) != 0)) {
          // Linux cannot set a creation time; a failure here is ignored.
          timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
          if (archive_entry_atime_is_set(entry) != 0) {
            times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
          }
          if (archive_entry_mtime_is_set(entry) != 0) {
            times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
          }
          (void)::futimens(fd, times);
        }
        return {};
      });
    }
    if (!done) return done;
  }
}

// The archive, opened once by its opener: without waiting, so that a FIFO
// under its name is refused instead of read, and through a link only where
// the opener lets it lead; then it blocks again as the readers expect.
// Reading blocks again, as the readers expect.
std::expected<void, std::string> block_again(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

std::expected<UniqueFd, std::string> open_archive(const fs::path& path, const ArchiveOpener& opener) {
  std::expected<OpenedFile, OpenFailure> opened;
  if (opener) {
    opened = opener(path);
  } else if (auto unguarded = unguarded_path(path)) {
    opened = open_checked_input(*unguarded);
  } else {
    return std::unexpected(fmt::format("No pude abrir {}: {}", lossy_utf8(path.native()), unguarded.error()));
  }
  if (!opened) {
    const OpenFailure& failure = opened.error();
    if (failure.kind == OpenFailure::Kind::refused) return std::unexpected(failure.text);
    if (failure.text.empty() && (failure.error == ENOENT || failure.error == ENOTDIR)) {
      return std::unexpected(missing_file_text(path));
    }
    const std::string why = failure.text.empty() ? os_error_text(failure.error) : failure.text;
    return std::unexpected(fmt::format("No pude abrir {}: {}", lossy_utf8(path.native()), why));
  }
  if (auto blocking = block_again(opened->fd.get()); !blocking) return std::unexpected(std::move(blocking.error()));
  return std::move(opened->fd);
}

// The archive the checked walk opened, read through a new open file
// description of it (an offset of its own), never looked up by name again;
// a FIFO or a device was held by the walk without being opened, and is
// refused here unread.
std::expected<UniqueFd, std::string> open_held_archive(const TaskInput& input) {
  const auto refused = [&input](const std::string& why) {
    return std::unexpected(fmt::format("No pude abrir {}: {}", lossy_utf8(input.path.native()), why));
  };
  if (!input.exists()) {
    if (input.error == ENOENT || input.error == ENOTDIR) return std::unexpected(missing_file_text(input.path));
    return refused(os_error_text(input.error));
  }
  auto file = open_input_file(input);
  if (!file) return refused(file.error());
  if (auto blocking = block_again(file->get()); !blocking) return std::unexpected(std::move(blocking.error()));
  return std::move(*file);
}

// An extraction stopped for room or for its size leaves nothing of it to
// fill the disk further: the folder it made goes, through the folders held
// since it was made (a folder of its path may lead elsewhere by now).
std::string remove_stopped(const MadeFolder& target, const std::string& why) {
  auto removed = remove_made_entry(target.parent.get(), target.path.filename().string(), target.fd.get());
  if (removed) return fmt::format("{}. Borré lo que había sacado", why);
  return fmt::format("{}. No pude borrar lo que había sacado en {}: {}", why, lossy_utf8(target.path.native()),
                     os_error_text(removed.error()));
}

}  // namespace

std::string archive_error_text(ZipError error) { return std::move(error.text); }

std::uint64_t unzip_disk_margin(std::uint64_t total) { return disk_free_margin(total); }

std::uint64_t unzip_files_margin(std::uint64_t total) { return std::min<std::uint64_t>(100'000, total / 20); }

namespace {

std::expected<fs::path, std::string> unzip_open_archive(const fs::path& path, UniqueFd file,
                                                        const DiskSpaceProbe& probe, const UnzipLimits& limits) {
  // Named and typed after the path as given: a link is the user's name for
  // the archive, whatever its target is called.
  auto target = make_output_folder(parent_or_current(path), file_stem_or_default(path));
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string extension = lowercase_extension(path);
  if (extension != "zip" && extension != "7z") {
    return std::unexpected(fmt::format("Todavía no sé descomprimir .{} (sí .zip y .7z)", extension));
  }
  // The folder just made, through the descriptor it was made with.
  Descriptor root(::openat(target->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(os_error_text(errno));
  DiskRoom room(probe, limits);
  Extraction extraction(std::move(root), extension == "zip" ? Format::zip : Format::seven_zip, room);
  auto done = extension == "zip" ? extract_zip(std::move(file), extraction, room)
                                 : extract_7z(file.get(), path, extraction, room);
  if (!done && room.exhausted()) return std::unexpected(remove_stopped(*target, done.error()));
  if (!done) return std::unexpected(std::move(done.error()));
  return target->path;
}

}  // namespace

std::expected<fs::path, std::string> task_unzip(const fs::path& path, const DiskSpaceProbe& probe,
                                                const UnzipLimits& limits, const ArchiveOpener& opener) {
  auto file = open_archive(path, opener);
  if (!file) return std::unexpected(std::move(file.error()));
  return unzip_open_archive(path, std::move(*file), probe, limits);
}

std::expected<fs::path, std::string> task_unzip(const TaskInput& input, const DiskSpaceProbe& probe,
                                                const UnzipLimits& limits) {
  auto file = open_held_archive(input);
  if (!file) return std::unexpected(std::move(file.error()));
  return unzip_open_archive(input.path, std::move(*file), probe, limits);
}

}  // namespace velko
