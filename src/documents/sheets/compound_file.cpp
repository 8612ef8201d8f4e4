/*
 * Reads named streams out of a compound file held in memory. open checks the header and then
 * builds its tables in the order they depend on each other: the FAT comes first, because chain
 * follows it to gather the directory and the mini FAT. A stream of at least mini_cutoff_ bytes is
 * a chain of full sectors; a smaller one is pieced together from mini sectors inside the root
 * entry's own stream. That mini stream is read on first need and kept in mini_stream_, which is
 * why stream is not const.
 */
#include "documents/sheets/compound_file.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "documents/sheets/biff_values.hpp"

namespace velko {
namespace {

constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;

constexpr auto u16 = le16;
constexpr auto u32 = le32;

// Directory names are UTF-16LE; only their ASCII letters are compared.
std::string ascii_name(std::string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const std::uint16_t c = u16(utf16, i);
    if (c >= 0x80) {
      // A surrogate half has no UTF-8 form of its own, so each half becomes U+FFFD.
      append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::expected<CompoundFile, std::string> CompoundFile::open(std::string_view bytes) {
  CompoundFile file;
  file.bytes_ = bytes;
  if (bytes.size() < 512 || bytes.substr(0, 8) != kCompoundFileSignature) {
    return std::unexpected(std::string(kDamagedCompoundFileText));
  }
  const std::uint16_t sector_shift = u16(bytes, 0x1E);
  const std::uint16_t mini_shift = u16(bytes, 0x20);
  // The lower bound keeps the count of numbers in a DIFAT sector from wrapping below zero (128 / 4
  // - 1 = 31 at the least); the upper one keeps the shifts defined.
  if (sector_shift < 7 || sector_shift > 16 || mini_shift > sector_shift) {
    return std::unexpected(std::string(kDamagedCompoundFileText));
  }
  file.sector_size_ = std::size_t{1} << sector_shift;
  file.mini_size_ = std::size_t{1} << mini_shift;
  file.mini_cutoff_ = u32(bytes, 0x38);
  // Rounded up, so that a last sector cut short still counts: 1300 bytes in 512-byte sectors give
  // (788 + 511) / 512 = 2.
  const std::size_t sectors = (bytes.size() - 512 + file.sector_size_ - 1) / file.sector_size_;

  // The FAT sectors: 109 in the header, the rest in the DIFAT chain, which
  // may visit each sector once.
  std::vector<std::uint32_t> fat_sectors;
  const std::uint32_t fat_count = u32(bytes, 0x2C);
  for (std::size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) {
    fat_sectors.push_back(u32(bytes, 0x4C + i * 4));
  }
  std::vector<bool> difat_seen(sectors, false);
  for (std::uint32_t difat = u32(bytes, 0x44); difat < sectors && fat_sectors.size() < fat_count;) {
    if (difat_seen[difat]) return std::unexpected(std::string(kSectorChainLoopsText));
    difat_seen[difat] = true;
    const std::size_t base = 512 + difat * file.sector_size_;
    // The last word of a DIFAT sector is the number of the next one, so a 512-byte sector lists
    // 127 FAT sectors, not 128.
    const std::size_t per = file.sector_size_ / 4 - 1;
    for (std::size_t i = 0; i < per && fat_sectors.size() < fat_count; ++i) {
      fat_sectors.push_back(u32(bytes, base + i * 4));
    }
    difat = u32(bytes, base + per * 4);
  }
  // The FAT never describes more sectors than the file holds.
  std::vector<bool> fat_seen(sectors, false);
  for (const auto sector : fat_sectors) {
    if (sector >= sectors || file.fat_.size() >= sectors) break;
    if (fat_seen[sector]) return std::unexpected(std::string(kSectorChainLoopsText));
    fat_seen[sector] = true;
    const std::size_t base = 512 + sector * file.sector_size_;
    for (std::size_t i = 0; i < file.sector_size_ / 4; ++i) file.fat_.push_back(u32(bytes, base + i * 4));
  }

  // chain needs fat_, bytes_ and sector_size_, so nothing can be read through it before this
  // point.
  auto directory = file.chain(u32(bytes, 0x30));
  if (!directory) return std::unexpected(directory.error());
  for (std::size_t at = 0; at + 128 <= directory->size(); at += 128) {
    const std::string_view entry = std::string_view(*directory).substr(at, 128);
    Entry e;
    // The length is in bytes and counts the closing NUL: a name of 8 letters has 18, of which 16
    // are read. The cap keeps it within the 64-byte name field.
    const std::uint16_t name_length = std::min<std::uint16_t>(u16(entry, 64), 64);
    if (name_length >= 2) e.name = ascii_name(entry.substr(0, name_length - 2));
    e.type = static_cast<unsigned char>(entry[66]);
    e.start = u32(entry, 116);
    e.size = u32(entry, 120);
    file.entries_.push_back(std::move(e));
  }
  // Entry 0 must be the root, since stream takes the start of the mini stream from it.
  if (file.entries_.empty() || file.entries_[0].type != 5) {
    return std::unexpected(std::string(kDamagedCompoundFileText));
  }
  auto mini_fat = file.chain(u32(bytes, 0x3C));
  if (mini_fat) {
    for (std::size_t i = 0; i + 4 <= mini_fat->size(); i += 4) file.mini_fat_.push_back(u32(*mini_fat, i));
  }
  return file;
}

bool CompoundFile::has_stream(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.type == 2 && equals_ignoring_ascii_case(e.name, name); });
}

std::expected<std::optional<std::string>, std::string> CompoundFile::stream(std::string_view name) {
  for (const auto& e : entries_) {
    if (e.type != 2 || !equals_ignoring_ascii_case(e.name, name)) continue;
    if (e.size < mini_cutoff_) {
      if (!mini_stream_) {
        auto root = chain(entries_[0].start);
        if (!root) return std::unexpected(root.error());
        mini_stream_ = std::move(*root);
      }
      std::string out;
      std::vector<bool> seen(mini_fat_.size(), false);
      for (std::uint32_t sector = e.start; out.size() < e.size && sector < mini_fat_.size();) {
        if (seen[sector]) return std::unexpected(std::string(kSectorChainLoopsText));
        seen[sector] = true;
        // Offsets here count within the mini stream, not the file: mini sector 3 of 64 bytes lies
        // at 192.
        const std::size_t at = sector * mini_size_;
        if (at >= mini_stream_->size()) break;
        out.append(std::string_view(*mini_stream_).substr(at, mini_size_));
        sector = mini_fat_[sector];
      }
      if (out.size() > e.size) out.resize(e.size);
      return out;
    }
    auto data = chain(e.start);
    if (!data) return std::unexpected(data.error());
    // A chain yields whole sectors: 5000 bytes arrive as 10 sectors of 512, 5120 bytes, and are
    // cut back to 5000.
    if (data->size() > e.size) data->resize(e.size);
    return std::optional<std::string>(std::move(*data));
  }
  return std::optional<std::string>();
}

std::expected<std::string, std::string> CompoundFile::chain(std::uint32_t sector) const {
  std::string out;
  // Each sector at most once: a chain that comes back is damage, not data.
  std::vector<bool> seen(fat_.size(), false);
  while (sector != end_of_chain) {
    if (sector >= fat_.size()) {
      if (sector > 0xFFFFFFF0) break;  // free or special marks end a broken chain
      return std::unexpected(std::string(kDamagedCompoundFileText));
    }
    if (seen[sector]) return std::unexpected(std::string(kSectorChainLoopsText));
    seen[sector] = true;
    const std::size_t at = 512 + sector * sector_size_;
    // fat_ grows by whole FAT sectors, so a number within it may still lie past the end of the
    // bytes.
    if (at >= bytes_.size()) return std::unexpected(std::string(kDamagedCompoundFileText));
    out.append(bytes_.substr(at, sector_size_));
    sector = fat_[sector];
  }
  return out;
}

bool is_encrypted_office_package(std::string_view bytes) {
  if (!bytes.starts_with(kCompoundFileSignature)) return false;
  // A file that does not open counts as not encrypted, so its damage is left for others to report.
  auto file = CompoundFile::open(bytes);
  return file && file->has_stream("EncryptedPackage");
}

}  // namespace velko
