/*
 * Turns the compressed bytes of one ZIP entry into plain bytes, one streaming decoder per method.
 * A caller asks zip_method_decoder for the function of a method number, then gives it a source of
 * compressed chunks and a sink for the decoded ones. The decoders built on zlib, bzip2, liblzma
 * and zstd run inside pump, which owns the output buffer and the loop, while each supplies a step
 * that makes one library call. Deflate64 goes through inflate_raw and stored data goes straight
 * across. No decoder here compares the output with the recorded size or CRC, so that falls to the
 * caller.
 */
#include "common/zip/zip_methods.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <bzlib.h>
#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "common/zip/inflate64.hpp"

namespace velko {

namespace {

// The size of pump's output buffer, 262144 bytes. It has to fit the 32-bit avail_out fields of
// zlib and bzip2, to which the steps cast it.
constexpr std::size_t kOutputChunk = 256 * 1024;

// Kind io marks damage in the entry's data. `method` is only put into the text the user reads.
ZipError corrupt(std::string_view method) {
  return ZipError{ZipError::Kind::io, fmt::format("los datos comprimidos ({}) de una entrada están dañados", method)};
}
// Kept apart from corrupt by its kind, too_large: the data may be well formed and still need more
// than kMaxDecoderMemory, 536870912 bytes.
ZipError too_much_memory(std::string_view method) {
  return ZipError{ZipError::Kind::too_large,
                  fmt::format("descomprimir los datos ({}) pediría más de los {} bytes de memoria que les doy", method,
                              kMaxDecoderMemory)};
}

// Passes each chunk on as it came, without a copy, until the empty chunk that ends the input. An
// entry with no bytes succeeds without the sink being called.
std::expected<void, ZipError> decode_stored(const ZipEntry&, const ZipChunkSource& input, const ZipSink& output) {
  while (true) {
    auto chunk = input();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) return {};
    if (auto given = output(*chunk); !given) return given;
  }
}

// The shape every library decoder shares: feed input as it is used up,
// hand on each full output buffer, stop at the stream's end.
template <typename Step>
std::expected<void, ZipError> pump(const ZipChunkSource& input, const ZipSink& output, Step step) {
  // The buffer keeps this size for the whole run; `produced` tells how much of its front one step
  // filled, and the next step writes over it.
  std::string buffer(kOutputChunk, '\0');
  std::string_view pending;
  bool input_done = false;
  while (true) {
    // A new chunk is asked for only when the last one is used up, because `pending` points into it
    // and the next input() call may invalidate it. After the empty chunk, input() is not called
    // again, but the step still runs so that the decoder can give out what it holds.
    if (pending.empty() && !input_done) {
      auto chunk = input();
      if (!chunk) return std::unexpected(chunk.error());
      pending = *chunk;
      input_done = chunk->empty();
    }
    std::size_t used = 0;
    std::size_t produced = 0;
    // A step reports true at the stream's end, false to be called again, or an error. Once
    // input_done is set it must not answer false forever without progress, since nothing else here
    // ends the loop.
    auto state = step(pending, input_done, buffer, used, produced);
    pending.remove_prefix(used);
    // Output goes out before the state is looked at, because the call that ends the stream, or
    // finds the fault, may also have produced bytes.
    if (produced > 0) {
      if (auto given = output(std::string_view(buffer.data(), produced)); !given) return given;
    }
    if (!state) return std::unexpected(state.error());
    if (*state) return {};  // the stream ended
  }
}

// Inflates a raw deflate stream. A failing source or sink makes pump return rather than leave this
// function, so the zlib state is released once, after it, on every such path.
std::expected<void, ZipError> decode_deflate(const ZipEntry&, const ZipChunkSource& input, const ZipSink& output) {
  z_stream stream{};
  // Negative window bits tell zlib to expect raw deflate, with no zlib or gzip header or checksum
  // around it, which is how a ZIP stores it.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(corrupt("deflate"));
  auto done = pump(input, output,
                   [&](std::string_view in, bool input_done, std::string& out, std::size_t& used,
                       std::size_t& produced) -> std::expected<bool, ZipError> {
                     stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
                     // avail_in is 32 bits wide, so one call is offered at most 1 GiB. Of a 3 GiB
                     // chunk the first call sees 1 GiB, and `used` lets pump keep the remainder in
                     // `pending`.
                     stream.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), 1u << 30));
                     stream.next_out = reinterpret_cast<Bytef*>(out.data());
                     stream.avail_out = static_cast<uInt>(out.size());
                     const uInt in_before = stream.avail_in;
                     const int status = inflate(&stream, Z_NO_FLUSH);
                     used = in_before - stream.avail_in;
                     produced = out.size() - stream.avail_out;
                     if (status == Z_STREAM_END) return true;
                     if (status == Z_OK) return false;
                     // Z_BUF_ERROR means that no progress was possible. While more input may come
                     // it is harmless and pump fetches the next chunk; after the last chunk it
                     // means the stream was cut short, and falls to the error below.
                     if (status == Z_BUF_ERROR && !input_done) return false;
                     return std::unexpected(corrupt("deflate"));
                   });
  inflateEnd(&stream);
  return done;
}

std::expected<void, ZipError> decode_deflate64(const ZipEntry&, const ZipChunkSource& input, const ZipSink& output) {
  // inflate_raw carries callback errors only as text. The full ZipError is kept here so that its
  // kind survives the trip and the caller gets the source's or sink's own error back.
  std::optional<ZipError> input_error;
  std::optional<ZipError> output_error;
  auto done = inflate_raw(
      InflateFormat::deflate64,
      [&]() -> std::expected<std::string_view, std::string> {
        auto chunk = input();
        if (!chunk) {
          input_error = chunk.error();
          return std::unexpected(chunk.error().text);
        }
        return *chunk;
      },
      [&](std::string_view bytes) -> std::expected<void, std::string> {
        if (auto given = output(bytes); !given) {
          output_error = given.error();
          return std::unexpected(given.error().text);
        }
        return {};
      });
  if (done) return {};
  // The saved callback errors are tested first; a failure with neither set comes from the stream
  // itself and is reported as corrupt.
  if (input_error) return std::unexpected(*input_error);
  if (output_error) return std::unexpected(*output_error);
  return std::unexpected(corrupt("Deflate64"));
}

// Decodes one bzip2 stream and stops at its end marker. The two zeros given to the init call ask
// for no messages and for the faster decoding that uses more memory.
std::expected<void, ZipError> decode_bzip2(const ZipEntry&, const ZipChunkSource& input, const ZipSink& output) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return std::unexpected(corrupt("bzip2"));
  auto done = pump(input, output,
                   [&](std::string_view in, bool input_done, std::string& out, std::size_t& used,
                       std::size_t& produced) -> std::expected<bool, ZipError> {
                     stream.next_in = const_cast<char*>(in.data());
                     stream.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size(), 1u << 30));
                     stream.next_out = out.data();
                     stream.avail_out = static_cast<unsigned>(out.size());
                     const unsigned in_before = stream.avail_in;
                     const int status = BZ2_bzDecompress(&stream);
                     used = in_before - stream.avail_in;
                     produced = out.size() - stream.avail_out;
                     if (status == BZ_STREAM_END) return true;
                     if (status != BZ_OK) return std::unexpected(corrupt("bzip2"));
                     // bzip2 answers BZ_OK even when it gets nowhere for lack of input, so
                     // truncation has to be recognised here: no input left and no output made.
                     // Without this test pump would loop forever on a cut stream.
                     if (input_done && produced == 0) return std::unexpected(corrupt("bzip2"));
                     return false;
                   });
  BZ2_bzDecompressEnd(&stream);
  return done;
}

// Runs a decoder that the caller has already initialised on `stream`, and ends it on every return
// from pump, so callers must not call lzma_end themselves. `method` is the name shown in errors.
std::expected<void, ZipError> run_lzma(lzma_stream& stream, std::string_view method, const ZipChunkSource& input,
                                       const ZipSink& output) {
  auto done = pump(input, output,
                   [&](std::string_view in, bool input_done, std::string& out, std::size_t& used,
                       std::size_t& produced) -> std::expected<bool, ZipError> {
                     stream.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
                     stream.avail_in = in.size();
                     stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
                     stream.avail_out = out.size();
                     // LZMA_FINISH tells liblzma that no input follows. The xz decoder, opened for
                     // concatenated streams, needs it to report LZMA_STREAM_END, since until then
                     // another stream could start.
                     const lzma_ret status = lzma_code(&stream, input_done ? LZMA_FINISH : LZMA_RUN);
                     used = in.size() - stream.avail_in;
                     produced = out.size() - stream.avail_out;
                     if (status == LZMA_STREAM_END) return true;
                     if (status == LZMA_MEMLIMIT_ERROR) return std::unexpected(too_much_memory(method));
                     if (status == LZMA_OK) return false;
                     // As with zlib, a lack of progress is an error only once the input has ended.
                     if (status == LZMA_BUF_ERROR && !input_done) return false;
                     return std::unexpected(corrupt(method));
                   });
  lzma_end(&stream);
  return done;
}

// A ZIP LZMA entry: the coder's version (2 bytes), the size of its
// properties (2 bytes, 5), the properties, then the raw stream. Given to
// liblzma as the .lzma format: properties, then the size (unknown when flag
// bit 1 says an end marker closes the stream).
std::expected<void, ZipError> decode_lzma(const ZipEntry& entry, const ZipChunkSource& input, const ZipSink& output) {
  std::string header;
  std::string_view rest;
  // Collects the 9 bytes in front of the raw stream, which may be split over several chunks. With
  // chunks of 4 and 20 bytes, the first gives 4 and the second 5, leaving 15 in `rest` for the
  // decoder. Input that ends sooner is corrupt.
  while (header.size() < 9) {
    if (rest.empty()) {
      auto chunk = input();
      if (!chunk) return std::unexpected(chunk.error());
      if (chunk->empty()) return std::unexpected(corrupt("LZMA"));
      rest = *chunk;
    }
    const std::size_t take = std::min(rest.size(), 9 - header.size());
    header.append(rest.substr(0, take));
    rest.remove_prefix(take);
  }
  // The property size is a little-endian 16-bit number, so 5 is the byte 5 followed by 0. Any
  // other size would not fit the .lzma header built next.
  if (static_cast<unsigned char>(header[2]) != 5 || header[3] != 0) return std::unexpected(corrupt("LZMA"));
  // Five property bytes and eight size bytes make the 13-byte header that liblzma expects.
  std::string alone = header.substr(4, 5);
  const std::uint64_t size =
      (entry.flags & 0x2) != 0 ? std::numeric_limits<std::uint64_t>::max() : entry.uncompressed_size;
  // Writes the size with its lowest byte first: 300 (0x12C) becomes 2C 01 and six zero bytes. The
  // unknown size comes out as eight FF bytes.
  for (int i = 0; i < 8; ++i) alone.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));

  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, kMaxDecoderMemory) != LZMA_OK) return std::unexpected(corrupt("LZMA"));
  // The header first, then what is left of the chunk, then the rest.
  int given = 0;
  // pump takes an empty chunk as the end of input, so an empty `rest` must be skipped rather than
  // returned. `rest` still points into the source's last chunk, which stays valid because input()
  // is not called until `rest` has been handed over and used up.
  const ZipChunkSource prefixed = [&]() -> std::expected<std::string_view, ZipError> {
    if (given == 0) {
      ++given;
      return std::string_view(alone);
    }
    if (given == 1) {
      ++given;
      if (!rest.empty()) return rest;
    }
    return input();
  };
  return run_lzma(stream, "LZMA", prefixed, output);
}

// Accepts several xz streams one after another as a single entry, under the same memory limit as
// LZMA.
std::expected<void, ZipError> decode_xz(const ZipEntry&, const ZipChunkSource& input, const ZipSink& output) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&stream, kMaxDecoderMemory, LZMA_CONCATENATED) != LZMA_OK) {
    return std::unexpected(corrupt("xz"));
  }
  return run_lzma(stream, "xz", input, output);
}

// Decodes one or more zstd frames in a row. The end of a frame does not end the entry, so the step
// has to decide from the input whether the data is complete.
std::expected<void, ZipError> decode_zstd(const ZipEntry&, const ZipChunkSource& input, const ZipSink& output) {
  ZSTD_DStream* stream = ZSTD_createDStream();
  if (stream == nullptr) return std::unexpected(corrupt("zstd"));
  // A window of 2^29 bytes at most keeps the decoder within its memory.
  ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, 29);
  // True while a frame is begun and unfinished; it lives outside the step because a frame can span
  // many calls.
  bool in_frame = false;
  auto done = pump(input, output,
                   [&](std::string_view in, bool input_done, std::string& out, std::size_t& used,
                       std::size_t& produced) -> std::expected<bool, ZipError> {
                     // A frame that ended, with nothing after it: done.
                     if (input_done && in.empty() && !in_frame) return true;
                     // Both positions start at 0 on each call, since pump has already dropped the
                     // bytes used before and emptied the output buffer.
                     ZSTD_inBuffer from{in.data(), in.size(), 0};
                     ZSTD_outBuffer to{out.data(), out.size(), 0};
                     const std::size_t status = ZSTD_decompressStream(stream, &to, &from);
                     used = from.pos;
                     produced = to.pos;
                     if (ZSTD_isError(status) != 0) {
                       if (ZSTD_getErrorCode(status) == ZSTD_error_frameParameter_windowTooLarge) {
                         return std::unexpected(too_much_memory("zstd"));
                       }
                       return std::unexpected(corrupt("zstd"));
                     }
                     // Zero: a frame ended; more frames may follow.
                     in_frame = status != 0;
                     // Room left in the output buffer shows that the decoder holds nothing back.
                     // If the buffer came out full there may be more to give, so the step is
                     // called again instead of judging the frame now.
                     if (input_done && from.pos == from.size && to.pos < to.size) {
                       if (in_frame) return std::unexpected(corrupt("zstd"));
                       return true;
                     }
                     return false;
                   });
  ZSTD_freeDStream(stream);
  return done;
}

// Pairs a method number with its decoder. A row added to the table is enough for ZipArchive to
// accept that method, as it asks zip_method_decoder what is supported.
struct MethodRow {
  std::uint16_t method;
  ZipMethodDecoder decode;
};

// PPMd (98) and the rest stay unsupported.
constexpr std::array<MethodRow, 7> kMethods = {{
    {zip_method::stored, decode_stored},
    {zip_method::deflate, decode_deflate},
    {zip_method::deflate64, decode_deflate64},
    {zip_method::bzip2, decode_bzip2},
    {zip_method::lzma, decode_lzma},
    {zip_method::zstd, decode_zstd},
    {zip_method::xz, decode_xz},
}};

}  // namespace

// A linear search over the seven rows. The nullptr result is part of the contract:
// ZipArchive::data_offset turns it into the refusal text below.
ZipMethodDecoder zip_method_decoder(std::uint16_t method) {
  for (const auto& row : kMethods) {
    if (row.method == method) return row.decode;
  }
  return nullptr;
}

// Looks the number up in a table of names only; being listed there does not make a method
// readable. 98 is reported as PPMd (98), while a number without a row, such as 11, is reported by
// number alone.
std::string unsupported_method_text(std::uint16_t method) {
  // The methods of the format's note that other tools write.
  struct Named {
    std::uint16_t method;
    std::string_view name;
  };
  constexpr std::array<Named, 14> kNamed{{{1, "Shrink"},
                                          {2, "Reduce"},
                                          {3, "Reduce"},
                                          {4, "Reduce"},
                                          {5, "Reduce"},
                                          {6, "Implode"},
                                          {10, "PKWARE DCL Implode"},
                                          {18, "IBM TERSE"},
                                          {19, "IBM LZ77"},
                                          {20, "Zstandard"},
                                          {94, "MP3"},
                                          {96, "JPEG"},
                                          {97, "WavPack"},
                                          {98, "PPMd"}}};
  for (const auto& named : kNamed) {
    if (named.method == method)
      return fmt::format("Este ZIP usa el método {} ({}), que todavía no sé descomprimir", named.name, method);
  }
  return fmt::format("Este ZIP usa un método que no conozco (número {}): no lo puedo descomprimir", method);
}

}  // namespace velko
