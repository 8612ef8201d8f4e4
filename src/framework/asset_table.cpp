/*
 * Looks up a path by binary search, unpacks its brotli stream and picks a content type from the
 * path's extension. The table holds a view, not a copy, so the entries and the bytes they point to
 * must outlive it. Compression makes the kind of stream a lookup later unpacks and plays no part
 * in the lookup itself.
 */
#include "framework/asset_table.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <utility>

#include "common/text.hpp"

namespace velko {

std::optional<Asset> AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  // lower_bound stops at the first path not below the key, so a miss can land on a neighbour. In
  // an unsorted table, paths that are present could seem absent.
  if (it == entries_.end() || it->path != path) return std::nullopt;
  auto bytes = brotli_decompress(it->brotli, it->size);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), content_type_for(path)};
}

std::string content_type_for(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string extension = ascii_lower(path.substr(dot + 1));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},  {"htm", "text/html"},         {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},    {"json", "application/json"}, {"map", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},   {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"webp", "image/webp"}, {"ico", "image/x-icon"},      {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},    {"wasm", "application/wasm"}, {"txt", "text/plain"},       {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
  };
  for (const auto& [known, type] : kTypes)
    if (extension == known) return std::string(type);
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t decoded = size;
  auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                        &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that unpacks to more than `size` bytes fails the call, and a shorter one leaves
  // `decoded` below `size`.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
  return out;
}

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t encoded = out.size();
  // Failure gives an empty string, which no success does: even empty input compresses to at least
  // one byte.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &encoded,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(encoded);
  return out;
}

}  // namespace velko
