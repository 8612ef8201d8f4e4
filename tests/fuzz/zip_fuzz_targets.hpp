#pragma once
// The bodies of the ZIP fuzz targets, shared by the libFuzzer programs and
// by the test that replays their corpora and crashers under the sanitizers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <zlib.h>

#include "common/zip/inflate64.hpp"
#include "common/zip/zip_reader.hpp"

namespace velko::fuzz {

// What a target lets one input decode to.
inline constexpr std::size_t kMaxOutput = std::size_t{1} << 20;

// The directory, then every entry, each capped at 1 MiB.
inline void zip_archive(const std::uint8_t* data, std::size_t size) {
  auto archive = ZipArchive::from_memory(std::string(reinterpret_cast<const char*>(data), size));
  if (!archive) return;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    std::size_t produced = 0;
    (void)archive->read_entry_to(i, [&](std::string_view chunk) -> std::expected<void, ZipError> {
      produced += chunk.size();
      if (produced > kMaxOutput) return std::unexpected(ZipError{ZipError::Kind::too_large, "cap"});
      return {};
    });
  }
}

// Our inflater over the whole input; what it produced, or nothing when it
// refused the stream or ran past the cap.
inline std::expected<std::string, int> inflate_ours(InflateFormat format, std::string_view input) {
  bool given = false;
  std::string out;
  auto done = inflate_raw(
      format,
      [&]() -> std::expected<std::string_view, std::string> {
        if (given) return std::string_view();
        given = true;
        return input;
      },
      [&](std::string_view chunk) -> std::expected<void, std::string> {
        if (out.size() + chunk.size() > kMaxOutput) return std::unexpected(std::string("cap"));
        out.append(chunk);
        return {};
      });
  if (!done) return std::unexpected(done.error().kind == InflateError::Kind::output ? 2 : 1);
  return out;
}

inline void deflate64(const std::uint8_t* data, std::size_t size) {
  (void)inflate_ours(InflateFormat::deflate64, std::string_view(reinterpret_cast<const char*>(data), size));
}

// zlib's raw inflate through the final block, under the same cap.
inline std::expected<std::string, int> inflate_zlib(std::string_view input) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) std::abort();
  std::string out;
  std::string buffer(64 * 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  int status = Z_OK;
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - stream.avail_out);
    if (out.size() > kMaxOutput) {
      inflateEnd(&stream);
      return std::unexpected(2);
    }
    if (status != Z_OK) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::unexpected(1);
  return out;
}

// Our Deflate mode and zlib agree: the same bytes, or both refuse.
inline void inflate_differential(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto ours = inflate_ours(InflateFormat::deflate, input);
  const auto theirs = inflate_zlib(input);
  // Past the cap the two stop at different places; nothing to compare.
  if ((!ours && ours.error() == 2) || (!theirs && theirs.error() == 2)) return;
  if (ours.has_value() != theirs.has_value()) std::abort();
  if (ours && *ours != *theirs) std::abort();
}

}  // namespace velko::fuzz
