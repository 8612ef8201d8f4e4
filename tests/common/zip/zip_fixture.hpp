#pragma once
// Builds small ZIP archives in memory for tests: stored or deflated entries
// with a fixed timestamp, and knobs to damage them on purpose.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>
#include <zstd.h>

namespace velko::testing {

struct ZipFixtureEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflate, 93 zstd; others are written stored but labelled so
  std::uint16_t flags = 0;
  // Lies for damaged archives.
  std::optional<std::uint32_t> declared_size;
  std::optional<std::uint32_t> declared_crc;
  // Compressed bytes made by hand, written as they are.
  std::optional<std::string> body;
  // Version made by (host in the high byte) and external attributes.
  std::uint16_t made_by = 20;
  std::uint32_t external = 0;
};

inline std::string zstd_compress(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Raw deflate by default; 16 + MAX_WBITS gives a gzip stream.
inline std::string deflate_raw(const std::string& data, int window_bits = -MAX_WBITS) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// 2020-01-02 03:04:06 in DOS form, the same for every entry.
inline constexpr std::uint32_t kFixtureDosTime = (3u << 11) | (4u << 5) | 3u;
inline constexpr std::uint32_t kFixtureDosDate = ((2020u - 1980u) << 9) | (1u << 5) | 2u;

// A local (or, with `central`, a central directory) header.
struct ZipHeader {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 8;
  std::uint32_t crc = 0;
  std::uint32_t compressed = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;  // of the local header, for the central one
  std::uint16_t made_by = 20;
  std::uint32_t external = 0;
};

inline void put_zip_header(std::string& to, bool central, const ZipHeader& h) {
  put32(to, central ? 0x02014b50 : 0x04034b50);
  if (central) put16(to, h.made_by);
  put16(to, 20);
  put16(to, h.flags);
  put16(to, h.method);
  put16(to, kFixtureDosTime);
  put16(to, kFixtureDosDate);
  put32(to, h.crc);
  put32(to, h.compressed);
  put32(to, h.size);
  put16(to, static_cast<std::uint32_t>(h.name.size()));
  put16(to, 0);
  if (central) {
    put16(to, 0);
    put16(to, 0);
    put16(to, 0);
    put32(to, h.external);
    put32(to, h.offset);
  }
  to.append(h.name);
}

inline void put_zip_end(std::string& out, std::size_t count, std::size_t directory_size, std::uint32_t offset) {
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(count));
  put16(out, static_cast<std::uint32_t>(count));
  put32(out, static_cast<std::uint32_t>(directory_size));
  put32(out, offset);
  put16(out, 0);
}

inline std::string build_zip(const std::vector<ZipFixtureEntry>& entries, const std::string& prefix = {}) {
  std::string out = prefix;
  std::string directory;
  for (const auto& entry : entries) {
    const std::string body = entry.body           ? *entry.body
                             : entry.method == 8  ? deflate_raw(entry.data)
                             : entry.method == 93 ? zstd_compress(entry.data)
                                                  : entry.data;
    const ZipHeader header{
        entry.name,
        entry.flags,
        entry.method,
        entry.declared_crc.value_or(static_cast<std::uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())))),
        static_cast<std::uint32_t>(body.size()),
        entry.declared_size.value_or(static_cast<std::uint32_t>(entry.data.size())),
        static_cast<std::uint32_t>(out.size() - prefix.size()),
        entry.made_by,
        entry.external};
    put_zip_header(out, false, header);
    out.append(body);
    put_zip_header(directory, true, header);
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size() - prefix.size());
  out.append(directory);
  put_zip_end(out, entries.size(), directory.size(), directory_offset);
  return out;
}

}  // namespace velko::testing
