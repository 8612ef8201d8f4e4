// Every method the reader decodes, from archives 7z writes at test time,
// zstd entries made with libzstd, and Deflate64 streams made by hand for
// the codes 7z never emits.

#include "common/zip/zip_methods.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/zip/inflate64.hpp"
#include "common/zip/zip_fixture.hpp"
#include "common/zip/zip_reader.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;
using testing::build_zip;

// A 50,705-byte random block repeated, so matches reach past 32 KiB.
std::string repeated_block() {
  // The fixed seed gives the same bytes on every run. Eight blocks make 405,640 bytes, above the
  // 300,000 from which expect_reads also demands more than one chunk.
  std::mt19937 generator(11);
  std::string block(50705, '\0');
  for (auto& ch : block) ch = static_cast<char>(generator());
  std::string out;
  for (int i = 0; i < 8; ++i) out += block;
  return out;
}

class ZipMethods : public ::testing::Test {
 protected:
  ZipMethods() {
    std::string pattern = (fs::temp_directory_path() / "velko-zip-methods-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the mutable buffer of pattern, not
    // a literal.
    root_ = fs::canonical(::mkdtemp(pattern.data()));
    // data_ is a member with an initialiser, so it is filled before this body runs. The temporary
    // stream closes at the end of the statement, which puts the whole file in place before 7z
    // reads it.
    std::ofstream(root_ / "data.bin", std::ios::binary) << data_;
  }
  ~ZipMethods() override { fs::remove_all(root_); }

  // The archive 7z writes of data.bin with these switches.
  fs::path seven_zip(const std::string& name, const std::string& switches) {
    const fs::path archive = root_ / name;
    const std::string command =
        fmt::format("cd '{}' && 7z a -tzip {} '{}' data.bin >/dev/null 2>&1", root_.string(), switches, name);
    // ASSERT_* needs a function that returns void, so a failed command is only recorded here. The
    // path is returned regardless, and the caller's own ASSERT on the result of opening stops the
    // test.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return archive;
  }

  const std::string data_ = repeated_block();
  fs::path root_;
};

// Both ways of reading: whole, and streamed in chunks.
void expect_reads(ZipArchive& archive, const std::string& expected) {
  auto whole = archive.read_entry(std::size_t{0});
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_TRUE(*whole == expected) << "whole read differs";
  std::string streamed;
  std::size_t chunks = 0;
  // The sink copies each chunk, since a string_view owns nothing, and returns an empty expected to
  // ask for more.
  auto read = archive.read_entry_to(0, [&](std::string_view chunk) -> std::expected<void, ZipError> {
    streamed.append(chunk);
    ++chunks;
    return {};
  });
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_TRUE(streamed == expected) << "streamed read differs";
  // A small entry may come in a single chunk, so more than one is required only of large ones.
  if (expected.size() > 300000) {
    EXPECT_GT(chunks, 1u);
  }
}

TEST_F(ZipMethods, DecodesWhat7zWritesByteForByte) {
  const struct {
    const char* switches;
    std::uint16_t method;
    bool end_marker;
  } cases[] = {
      {"-mm=Deflate64", zip_method::deflate64, false},
      {"-mm=BZip2", zip_method::bzip2, false},
      {"-mm=LZMA", zip_method::lzma, false},
      {"-mm=LZMA:eos", zip_method::lzma, true},
      {"-mm=XZ", zip_method::xz, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    auto archive = ZipArchive::open(seven_zip(fmt::format("m{}.zip", n++), c.switches));
    ASSERT_TRUE(archive) << archive.error().text;
    ASSERT_EQ(archive->entries().size(), 1u);
    EXPECT_EQ(archive->entries()[0].method, c.method);
    // For LZMA entries, bit 1 of the flags says that the data end with an end-of-stream marker.
    // Checking it proves that the eos switch took effect and that this row differs from the plain
    // LZMA one.
    if (c.end_marker) {
      EXPECT_NE(archive->entries()[0].flags & 0x2, 0);
    }
    expect_reads(*archive, data_);
  }
}

TEST_F(ZipMethods, DecodesZstdEntriesAndRefusesDamagedOnes) {
  auto archive = ZipArchive::from_memory(build_zip({{.name = "z.bin", .data = data_, .method = zip_method::zstd}}));
  ASSERT_TRUE(archive) << archive.error().text;
  expect_reads(*archive, data_);

  std::string cut = testing::zstd_compress(data_);
  cut.resize(cut.size() / 2);
  const struct {
    const char* what;
    std::uint16_t method;
    std::string body;
  } damaged[] = {
      {"zstd cut short", zip_method::zstd, cut},
      {"bzip2 garbage", zip_method::bzip2, "BZh9garbage"},
      {"xz garbage", zip_method::xz,
       "\xFD"
       "7zXZ garbage"},
      {"LZMA header only", zip_method::lzma, std::string("\x10\x02\x05\x00\x5d\x00\x00\x10\x00", 9)},
      {"Deflate64 garbage", zip_method::deflate64, "\xFF\xFF\xFF"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.what);
    // The handmade body replaces the compressed bytes, while the headers still record the size and
    // checksum of "abc". The directory is therefore well formed, opening succeeds, and the error
    // has to come from reading the entry.
    auto bad = ZipArchive::from_memory(build_zip({{.name = "e", .data = "abc", .method = c.method, .body = c.body}}));
    ASSERT_TRUE(bad);
    auto read = bad->read_entry(std::size_t{0});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ZipError::Kind::io) << read.error().text;
  }
}

TEST_F(ZipMethods, RefusesEncryptedEntriesWithoutAPassword) {
  for (const char* switches : {"-pclave -mem=AES256", "-pclave -mem=ZipCrypto"}) {
    SCOPED_TRACE(switches);
    // Index 13 is the first letter after "-mem=", A or Z, so the two archives get different names:
    // encA.zip and encZ.zip.
    auto archive = ZipArchive::open(seven_zip(fmt::format("enc{}.zip", switches[13]), switches));
    ASSERT_TRUE(archive) << archive.error().text;
    ASSERT_EQ(archive->entries().size(), 1u);
    EXPECT_TRUE(archive->entries()[0].is_encrypted());
    auto read = archive->read_entry(std::size_t{0});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ZipError::Kind::unsupported);
    EXPECT_EQ(read.error().text, "Este ZIP tiene archivos protegidos con contraseña: no los puedo abrir");
  }
}

// A fixed-Huffman stream written symbol by symbol.
class FixedBlock {
 public:
  // The final flag is 1 and the block type is 01, sent low bit first, so the stream opens with the
  // bits 1, 1, 0.
  FixedBlock() { bits(1, 1), bits(1, 2); }  // final block, fixed codes
  void literal(unsigned char byte) {
    // The fixed table gives bytes 0 to 143 eight bits from 0x30, and 144 to 255 nine bits from
    // 0x190. Byte 200, for example, becomes 0x190 + 56 = 0x1C8.
    if (byte < 144) {
      code(0x30 + byte, 8);
    } else {
      code(0x190 + byte - 144, 9);
    }
    out_.push_back(static_cast<char>(byte));
  }
  // A length symbol (257..285) with its extra bits, then a distance code
  // with its extra bits; the expected output follows the copy.
  void match(unsigned symbol, unsigned length_extra, unsigned length_extra_bits, std::size_t length,
             unsigned distance_code, unsigned distance_extra, unsigned distance_extra_bits, std::size_t distance) {
    // Symbols 257 to 279 have seven-bit codes 1 to 23; from 280 on they have eight bits starting
    // at 0xC0, so 285 is written as 0xC5.
    if (symbol < 280) {
      code(symbol - 256, 7);
    } else {
      code(0xC0 + symbol - 280, 8);
    }
    bits(length_extra, length_extra_bits);
    code(distance_code, 5);
    bits(distance_extra, distance_extra_bits);
    // Copied byte by byte because source and target may overlap: with distance 1, each step
    // repeats the byte just added. The distance must not exceed the output so far.
    for (std::size_t i = 0; i < length; ++i) out_.push_back(out_[out_.size() - distance]);
  }
  std::string finish() {
    code(0, 7);  // end of block
    // A last byte that is only partly filled goes out with zeros in its high bits.
    if (count_ > 0) stream_.push_back(static_cast<char>(buffer_));
    return stream_;
  }
  const std::string& expected() const { return out_; }

 private:
  // Header fields and extra bits go lowest bit first, Huffman codes highest bit first. Deflate
  // packs the two kinds in opposite orders, hence two writers over the same put().
  void bits(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) put((value >> i) & 1);
  }
  void code(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) put((value >> i) & 1);
  }
  void put(std::uint32_t bit) {
    // Bytes fill from the low bit up: after the opening bits 1, 1, 0, buffer_ is 3 and count_ is
    // 3.
    buffer_ |= bit << count_;
    if (++count_ == 8) {
      stream_.push_back(static_cast<char>(buffer_));
      buffer_ = 0;
      count_ = 0;
    }
  }
  std::string stream_;
  std::string out_;
  std::uint32_t buffer_ = 0;
  unsigned count_ = 0;
};

TEST_F(ZipMethods, Deflate64ReadsTheLongLengthAndTheFarDistances) {
  FixedBlock block;
  std::mt19937 generator(3);
  // 40,000 literals and the 60,000-byte run that follows make 100,000 bytes of output, enough
  // history for distances of 33,000 and 65,536.
  for (int i = 0; i < 40000; ++i) block.literal(static_cast<unsigned char>(generator()));
  // Length 285 in Deflate64: 3 plus 16 extra bits.
  block.match(285, 60000 - 3, 16, 60000, 0, 0, 0, 1);
  // Distance code 30: 32769 plus 14 extra bits; 31: 49153 plus 14.
  block.match(284, 31, 5, 258, 30, 33000 - 32769, 14, 33000);
  // Symbol 279 starts at length 99, so an extra of 1 gives 100. The distance extra is 16,383, the
  // largest value 14 bits hold, which makes 65,536, the full Deflate64 window. The copy starts at
  // output byte 34,722, among the random literals, so a wrong distance would show.
  block.match(279, 1, 4, 100, 31, 65536 - 49153, 14, 65536);
  const std::string stream = block.finish();

  auto archive = ZipArchive::from_memory(
      build_zip({{.name = "hecho.bin", .data = block.expected(), .method = zip_method::deflate64, .body = stream}}));
  ASSERT_TRUE(archive) << archive.error().text;
  expect_reads(*archive, block.expected());

  // The same stream is not Deflate: zlib's raw inflate and our Deflate mode
  // both refuse it.
  std::size_t given = 0;
  auto as_deflate = inflate_raw(
      InflateFormat::deflate,
      [&]() -> std::expected<std::string_view, std::string> {
        // The whole stream is handed over on the first call; later calls return an empty view,
        // which stands for the end of the input.
        return given++ == 0 ? std::string_view(stream) : std::string_view();
      },
      [](std::string_view) -> std::expected<void, std::string> { return {}; });
  EXPECT_FALSE(as_deflate);
}

// Decodes `stream` handed over `piece` bytes at a time.
std::expected<std::string, std::string> inflate_in_pieces(InflateFormat format, std::string_view stream,
                                                          std::size_t piece) {
  std::size_t at = 0;
  std::string out;
  auto done = inflate_raw(
      format,
      [&]() -> std::expected<std::string_view, std::string> {
        // Once at equals the stream's size, substr returns an empty view instead of throwing, and
        // so signals the end. Adding the size of the chunk, not piece, keeps at from passing the
        // end.
        const std::string_view chunk = stream.substr(at, piece);
        at += chunk.size();
        return chunk;
      },
      [&](std::string_view chunk) -> std::expected<void, std::string> {
        out.append(chunk);
        return {};
      });
  if (!done) return std::unexpected(done.error().reason);
  return out;
}

TEST_F(ZipMethods, Deflate64DecodesTheSameWhateverPiecesTheInputComesIn) {
  FixedBlock block;
  std::mt19937 generator(5);
  for (int i = 0; i < 8000; ++i) block.literal(static_cast<unsigned char>(generator()));
  // The longest match there is, one that reaches far back, then many short
  // ones: the fast loop and the careful one meet at every kind of symbol.
  block.match(285, 65535, 16, 65538, 24, 5000 - 4097, 11, 5000);
  // The output holds 8,000 + 65,538 = 73,538 bytes by now, so a distance of 60,000 stays inside
  // it.
  block.match(284, 31, 5, 258, 31, 60000 - 49153, 14, 60000);
  for (unsigned i = 0; i < 200; ++i) {
    // These lengths (3 to 10) and distances (1 to 4) take no extra bits. Round 5, for example,
    // writes symbol 262 for length 8 and distance code 1 for distance 2, a copy that overlaps
    // itself.
    block.match(257 + i % 8, 0, 0, 3 + i % 8, i % 4, 0, 0, 1 + i % 4);
    // Values 200 to 249 all have nine-bit codes. With the 12 bits of the match, a round takes 21
    // bits, so symbols keep starting at different places within a byte.
    block.literal(static_cast<unsigned char>(200 + i % 50));
  }
  const std::string stream = block.finish();
  // Without its last byte the end-of-block code is cut short.
  const std::string damaged = stream.substr(0, stream.size() - 1);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{17}, stream.size()}) {
    const auto whole = inflate_in_pieces(InflateFormat::deflate64, stream, piece);
    ASSERT_TRUE(whole) << piece << ": " << whole.error();
    EXPECT_TRUE(*whole == block.expected()) << piece;
    const auto cut = inflate_in_pieces(InflateFormat::deflate64, damaged, piece);
    ASSERT_FALSE(cut) << piece;
    EXPECT_EQ(cut.error(), "unexpected end of the compressed data") << piece;
  }
}

}  // namespace
}  // namespace velko
