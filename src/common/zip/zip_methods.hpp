#pragma once
// The compression methods the ZIP reader decodes, each a streaming decoder:
// stored, Deflate and Deflate64, bzip2, LZMA, xz and zstd.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/zip/zip_reader.hpp"

namespace velko {

// What any decoder may allocate: liblzma's memory limit, zstd's largest
// window (2^29 bytes).
inline constexpr std::uint64_t kMaxDecoderMemory = std::uint64_t{512} * 1024 * 1024;

// An entry's compressed bytes in chunks; an empty chunk ends them. A chunk
// stays valid until the next call.
using ZipChunkSource = std::function<std::expected<std::string_view, ZipError>()>;

// Decodes the entry's whole stream into `output`; how much it produces is
// the caller's to check.
using ZipMethodDecoder = std::expected<void, ZipError> (*)(const ZipEntry& entry, const ZipChunkSource& input,
                                                           const ZipSink& output);

// The decoder of a method, or nullptr for one this reader does not handle.
ZipMethodDecoder zip_method_decoder(std::uint16_t method);

// The refusal of an entry compressed with a method without a decoder,
// naming the method when it has a name.
std::string unsupported_method_text(std::uint16_t method);

}  // namespace velko
