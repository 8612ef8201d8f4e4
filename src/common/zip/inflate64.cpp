#include "common/zip/inflate64.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

namespace velko {

namespace {

constexpr unsigned kMaxCodeBits = 15;
constexpr std::size_t kLiteralSymbols = 288;
constexpr std::size_t kDistanceSymbols = 32;
constexpr std::size_t kCodeLengthSymbols = 19;

// Symbols 257..285.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Deflate64 gives length symbol 285 a base of 3 and 16 extra bits.
constexpr unsigned kDeflate64LongExtra = 16;
constexpr std::array<std::uint32_t, kDistanceSymbols> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, kDistanceSymbols> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The longest match either format can copy (Deflate64: 3 + 65535).
constexpr std::size_t kMaxMatch = 3 + 65535;
// Decoded bytes handed on at a time, above the window kept for matches.
constexpr std::size_t kChunk = 256 * 1024;
// Word copies may write this far past a match.
constexpr std::size_t kSlack = 16;

constexpr int kInvalidCode = -1;
constexpr int kOutOfBits = -2;

InflateError corrupt(const char* reason) { return InflateError{InflateError::Kind::corrupt, reason}; }

std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
  std::uint32_t out = 0;
  for (unsigned i = 0; i < length; ++i) {
    out = (out << 1) | (code & 1);
    code >>= 1;
  }
  return out;
}

// A canonical Huffman code: a table over the next `table_bits` bits of the
// stream for the codes that short, and the canonical counts for the rest.
class HuffmanCode {
 public:
  // zlib refuses an incomplete code-length code; a literal/length or
  // distance code may be incomplete only when it is one code of one bit.
  enum class Kind { code_lengths, symbols };
  static constexpr std::uint32_t kLongFlag = 0x80;

  // False when the lengths over-subscribe the code, or leave it incomplete
  // where zlib does not allow that.
  bool build(const std::uint8_t* lengths, std::size_t n, unsigned table_bits, Kind kind) {
    table_bits_ = table_bits;
    mask_ = (std::uint32_t{1} << table_bits) - 1;
    count_.fill(0);
    for (std::size_t i = 0; i < n; ++i) ++count_[lengths[i]];
    count_[0] = 0;
    unsigned max = kMaxCodeBits;
    while (max > 0 && count_[max] == 0) --max;
    max_ = max;
    std::fill(table_.begin(), table_.begin() + (std::size_t{1} << table_bits), 0);
    if (max == 0) return kind == Kind::symbols;  // no codes at all: any use is an invalid code
    int left = 1;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      left <<= 1;
      left -= count_[length];
      if (left < 0) return false;
    }
    if (left > 0 && (kind == Kind::code_lengths || max != 1)) return false;

    std::array<std::uint16_t, kMaxCodeBits + 2> offset{};
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      offset[length + 1] = static_cast<std::uint16_t>(offset[length] + count_[length]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (lengths[i] != 0) symbol_[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
    }
    std::uint32_t code = 0;
    std::size_t index = 0;
    for (unsigned length = 1; length <= max; ++length) {
      for (unsigned k = 0; k < count_[length]; ++k, ++code, ++index) {
        if (length <= table_bits) {
          const std::uint32_t entry = (std::uint32_t{symbol_[index]} << 8) | length;
          for (std::uint32_t at = reverse_bits(code, length); at <= mask_; at += std::uint32_t{1} << length) {
            table_[at] = entry;
          }
        } else {
          table_[reverse_bits(code >> (length - table_bits), table_bits)] = kLongFlag;
        }
      }
      code <<= 1;
    }
    return true;
  }

  std::uint32_t entry(std::uint64_t bits) const { return table_[bits & mask_]; }

  // Walks the code bit by bit for the codes longer than the table.
  int decode_slow(std::uint64_t bits, unsigned available, unsigned& used) const {
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned length = 1; length <= max_; ++length) {
      if (length > available) return kOutOfBits;
      code |= static_cast<int>((bits >> (length - 1)) & 1);
      const int count = count_[length];
      if (code - first < count) {
        used = length;
        return symbol_[static_cast<std::size_t>(index + code - first)];
      }
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    return kInvalidCode;
  }

 private:
  unsigned table_bits_ = 0;
  std::uint32_t mask_ = 0;
  unsigned max_ = 0;
  std::array<std::uint16_t, kMaxCodeBits + 1> count_{};
  std::array<std::uint16_t, kLiteralSymbols> symbol_{};
  std::array<std::uint32_t, 2048> table_{};
};

constexpr unsigned kLiteralTableBits = 11;
constexpr unsigned kDistanceTableBits = 10;

// The tables of the fast loop, made from a block's codes: each entry of the
// literal/length table takes the next `kLiteralTableBits` bits to one or two
// literals, or to a length's base and extra bits; each of the distance table
// takes the next `kDistanceTableBits` to a distance's base and extra bits.
// Anything else (end of block, long or invalid codes) is marked for the
// careful path, which decodes it and reports its faults.
//
// Literal/length entry: bits 0-7 the code bits to drop, 8-9 the kind, then
// for literals the bytes in bits 16-23 and 24-31, for a length its extra
// bits in 10-14 and its base in 16-31.
// Distance entry: bits 0-7 the code bits, 8-12 the extra bits, bit 15 the
// careful mark, 16-31 the base.
class FastCodes {
 public:
  enum Kind : std::uint32_t { one_literal = 0, two_literals = 1, length = 2, careful = 3 };
  static constexpr std::uint32_t kCarefulDistance = 0x8000;

  void build(const HuffmanCode& literals, const HuffmanCode& distances, bool deflate64) {
    constexpr std::uint32_t kLiteralMask = (std::uint32_t{1} << kLiteralTableBits) - 1;
    for (std::uint32_t bits = 0; bits <= kLiteralMask; ++bits) {
      const std::uint32_t first = literals.entry(bits);
      const unsigned first_bits = first & 0x1F;
      const std::uint32_t symbol = first >> 8;
      std::uint32_t out = careful << 8;
      if (first_bits == 0 || symbol == 256 || symbol > 285) {
        // left to the careful path
      } else if (symbol < 256) {
        out = first_bits | (one_literal << 8) | (symbol << 16);
        const std::uint32_t second = literals.entry(bits >> first_bits);
        const unsigned second_bits = second & 0x1F;
        if (second_bits != 0 && first_bits + second_bits <= kLiteralTableBits && (second >> 8) < 256) {
          out = (first_bits + second_bits) | (two_literals << 8) | (symbol << 16) | ((second >> 8) << 24);
        }
      } else {
        const std::size_t index = symbol - 257;
        std::uint32_t base = kLengthBase[index];
        std::uint32_t extra = kLengthExtra[index];
        if (index == 28 && deflate64) {
          base = 3;
          extra = kDeflate64LongExtra;
        }
        out = first_bits | (length << 8) | (extra << 10) | (base << 16);
      }
      literal_[bits] = out;
    }
    constexpr std::uint32_t kDistanceMask = (std::uint32_t{1} << kDistanceTableBits) - 1;
    for (std::uint32_t bits = 0; bits <= kDistanceMask; ++bits) {
      const std::uint32_t entry = distances.entry(bits);
      const unsigned code_bits = entry & 0x1F;
      const std::uint32_t code = entry >> 8;
      if (code_bits == 0 || code >= (deflate64 ? 32U : 30U)) {
        distance_[bits] = kCarefulDistance;
      } else {
        distance_[bits] = code_bits | (std::uint32_t{kDistanceExtra[code]} << 8) | (kDistanceBase[code] << 16);
      }
    }
  }

  std::uint32_t literal(std::uint64_t bits) const {
    return literal_[bits & ((std::uint32_t{1} << kLiteralTableBits) - 1)];
  }
  std::uint32_t distance(std::uint64_t bits) const {
    return distance_[bits & ((std::uint32_t{1} << kDistanceTableBits) - 1)];
  }

 private:
  std::array<std::uint32_t, std::size_t{1} << kLiteralTableBits> literal_{};
  std::array<std::uint32_t, std::size_t{1} << kDistanceTableBits> distance_{};
};
constexpr unsigned kCodeLengthTableBits = 7;

class Inflater {
 public:
  Inflater(InflateFormat format, const InflateInput& input, const InflateOutput& output)
      : deflate64_(format == InflateFormat::deflate64),
        window_(deflate64_ ? 65536 : 32768),
        flush_at_(window_ + kChunk),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(flush_at_ + kMaxMatch + kSlack)),
        input_(input),
        output_(output) {}

  std::expected<void, InflateError> run() {
    bool last = false;
    while (!last) {
      if (!need(3)) return out_of_input();
      last = (bits_ & 1) != 0;
      const auto type = static_cast<unsigned>((bits_ >> 1) & 3);
      drop(3);
      std::expected<void, InflateError> done;
      if (type == 0) {
        done = stored();
      } else if (type == 1) {
        done = fixed();
      } else if (type == 2) {
        done = dynamic();
      } else {
        return std::unexpected(corrupt("invalid block type"));
      }
      if (!done) return done;
    }
    return flush();
  }

 private:
  // ---- bits ----

  // Tops the bit buffer up to at least 56 bits while input lasts. A fast
  // load may set bits above `count_`; they are the next bytes' own bits, so
  // loading those bytes again leaves them as they are.
  void refill() {
    while (count_ <= 56) {
      if (next_ == end_) {
        if (!pull()) return;
        continue;
      }
      if (end_ - next_ >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, next_, 8);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        bits_ |= word << count_;
        const unsigned take = (63 - count_) >> 3;
        next_ += take;
        count_ += take * 8;
        return;
      }
      bits_ |= std::uint64_t{*next_++} << count_;
      count_ += 8;
    }
  }

  bool pull() {
    if (input_done_) return false;
    auto chunk = input_();
    if (!chunk) {
      input_error_ = std::move(chunk.error());
      input_done_ = true;
      return false;
    }
    if (chunk->empty()) {
      input_done_ = true;
      return false;
    }
    next_ = reinterpret_cast<const std::uint8_t*>(chunk->data());
    end_ = next_ + chunk->size();
    return true;
  }

  bool need(unsigned n) {
    if (count_ < n) refill();
    return count_ >= n;
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t value = peek(n);
    drop(n);
    return value;
  }

  std::unexpected<InflateError> out_of_input() const {
    if (input_error_) return std::unexpected(InflateError{InflateError::Kind::input, *input_error_});
    return std::unexpected(corrupt("unexpected end of the compressed data"));
  }

  // The next symbol of `code`, kInvalidCode, or kOutOfBits.
  int decode(const HuffmanCode& code) {
    const std::uint32_t entry = code.entry(bits_);
    const unsigned length = entry & 0x1F;
    if (length != 0) {
      if (length > count_) return kOutOfBits;
      drop(length);
      return static_cast<int>(entry >> 8);
    }
    if ((entry & HuffmanCode::kLongFlag) == 0) return count_ >= kMaxCodeBits ? kInvalidCode : kOutOfBits;
    unsigned used = 0;
    const int symbol = code.decode_slow(bits_, count_, used);
    if (symbol >= 0) drop(used);
    return symbol;
  }

  // ---- output ----

  std::expected<void, InflateError> flush() {
    if (pos_ > flushed_) {
      auto given = output_(std::string_view(reinterpret_cast<const char*>(buffer_.get() + flushed_), pos_ - flushed_));
      if (!given) return std::unexpected(InflateError{InflateError::Kind::output, std::move(given.error())});
    }
    const std::size_t keep = std::min(pos_, window_);
    std::memmove(buffer_.get(), buffer_.get() + pos_ - keep, keep);
    produced_before_ += pos_ - keep;
    pos_ = keep;
    flushed_ = keep;
    return {};
  }

  // ---- blocks ----

  std::expected<void, InflateError> stored() {
    drop(count_ & 7);
    if (!need(32)) return out_of_input();
    std::uint32_t length = take(16);
    const std::uint32_t complement = take(16);
    if (length != (~complement & 0xFFFF)) return std::unexpected(corrupt("invalid stored block lengths"));
    while (length > 0 && count_ >= 8) {
      if (pos_ >= flush_at_) {
        if (auto done = flush(); !done) return done;
      }
      buffer_[pos_++] = static_cast<std::uint8_t>(take(8));
      --length;
    }
    if (length == 0) return {};
    // The bit buffer is empty: what a fast load left above it belongs to
    // the bytes copied straight from the input now.
    bits_ = 0;
    while (length > 0) {
      if (next_ == end_ && !pull()) return out_of_input();
      if (pos_ >= flush_at_) {
        if (auto done = flush(); !done) return done;
      }
      const std::size_t n = std::min(
          {static_cast<std::size_t>(length), static_cast<std::size_t>(end_ - next_), flush_at_ + kMaxMatch - pos_});
      std::memcpy(buffer_.get() + pos_, next_, n);
      pos_ += n;
      next_ += n;
      length -= static_cast<std::uint32_t>(n);
    }
    return {};
  }

  std::expected<void, InflateError> fixed() {
    if (!fixed_built_) {
      std::array<std::uint8_t, kLiteralSymbols> lengths{};
      std::fill(lengths.begin(), lengths.begin() + 144, 8);
      std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
      std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
      std::fill(lengths.begin() + 280, lengths.end(), 8);
      fixed_literals_.build(lengths.data(), kLiteralSymbols, kLiteralTableBits, HuffmanCode::Kind::symbols);
      std::array<std::uint8_t, kDistanceSymbols> distances{};
      distances.fill(5);
      fixed_distances_.build(distances.data(), kDistanceSymbols, kDistanceTableBits, HuffmanCode::Kind::symbols);
      fixed_fast_.build(fixed_literals_, fixed_distances_, deflate64_);
      fixed_built_ = true;
    }
    return codes(fixed_literals_, fixed_distances_, fixed_fast_);
  }

  std::expected<void, InflateError> dynamic() {
    if (!need(14)) return out_of_input();
    const unsigned literal_count = take(5) + 257;
    const unsigned distance_count = take(5) + 1;
    const unsigned code_length_count = take(4) + 4;
    if (literal_count > 286 || distance_count > (deflate64_ ? 32U : 30U)) {
      return std::unexpected(corrupt("too many length or distance symbols"));
    }
    std::array<std::uint8_t, kCodeLengthSymbols> code_lengths{};
    for (unsigned i = 0; i < code_length_count; ++i) {
      if (!need(3)) return out_of_input();
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
    }
    if (!lengths_code_.build(code_lengths.data(), kCodeLengthSymbols, kCodeLengthTableBits,
                             HuffmanCode::Kind::code_lengths)) {
      return std::unexpected(corrupt("invalid code lengths set"));
    }
    std::array<std::uint8_t, kLiteralSymbols + kDistanceSymbols> lengths{};
    const unsigned total = literal_count + distance_count;
    unsigned have = 0;
    while (have < total) {
      if (count_ < 16) refill();
      const int symbol = decode(lengths_code_);
      if (symbol == kOutOfBits) return out_of_input();
      if (symbol < 0) return std::unexpected(corrupt("invalid code lengths set"));
      if (symbol < 16) {
        lengths[have++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      unsigned copies = 0;
      if (symbol == 16) {
        if (have == 0) return std::unexpected(corrupt("invalid bit length repeat"));
        if (!need(2)) return out_of_input();
        value = lengths[have - 1];
        copies = 3 + take(2);
      } else if (symbol == 17) {
        if (!need(3)) return out_of_input();
        copies = 3 + take(3);
      } else {
        if (!need(7)) return out_of_input();
        copies = 11 + take(7);
      }
      if (have + copies > total) return std::unexpected(corrupt("invalid bit length repeat"));
      std::fill(lengths.begin() + have, lengths.begin() + have + copies, value);
      have += copies;
    }
    if (lengths[256] == 0) return std::unexpected(corrupt("invalid code -- missing end-of-block"));
    if (!literals_.build(lengths.data(), literal_count, kLiteralTableBits, HuffmanCode::Kind::symbols)) {
      return std::unexpected(corrupt("invalid literal/lengths set"));
    }
    if (!distances_.build(lengths.data() + literal_count, distance_count, kDistanceTableBits,
                          HuffmanCode::Kind::symbols)) {
      return std::unexpected(corrupt("invalid distances set"));
    }
    fast_.build(literals_, distances_, deflate64_);
    return codes(literals_, distances_, fast_);
  }

  // Bytes the fast loop needs unread in the chunk: two word loads, each of
  // which moves on by at most 7 bytes.
  static constexpr std::ptrdiff_t kFastInput = 16;

  // Decodes while the chunk and the buffer leave room for a whole match
  // without checks; stops, with nothing half done, at a symbol it leaves to
  // the careful loop. The bit buffer, the input and the output position live
  // in locals here: the output is written through a byte pointer, which
  // would otherwise make the compiler reload the members after every byte.
  std::expected<void, InflateError> fast_codes(const FastCodes& fast, const HuffmanCode& distances) {
    std::uint8_t* const buffer = buffer_.get();
    std::size_t pos = pos_;
    std::uint64_t bits = bits_;
    unsigned count = count_;
    const std::uint8_t* next = next_;
    const std::uint8_t* const last = end_ - kFastInput;
    // Tops the bits up to at least 56; the chunk holds 8 bytes more.
    const auto refill = [&] {
      std::uint64_t word = 0;
      std::memcpy(&word, next, 8);
      if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
      bits |= word << count;
      next += (63 - count) >> 3;
      count |= 56;
    };
    const auto take_bits = [&](unsigned n) {
      const auto value = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
      bits >>= n;
      count -= n;
      return value;
    };
    const auto store = [&] {
      pos_ = pos;
      bits_ = bits;
      count_ = count;
      next_ = next;
    };
    while (pos < flush_at_ && next <= last) {
      refill();
      std::uint32_t entry = fast.literal(bits);
      std::uint32_t kind = (entry >> 8) & 3;
      if (kind == FastCodes::careful) break;
      if (kind != FastCodes::length) {
        // Up to four literals on one refill: each entry takes at most the
        // table's bits, and 56 bits hold four of them.
        int round = 0;
        do {
          bits >>= entry & 0xFF;
          count -= entry & 0xFF;
          buffer[pos] = static_cast<std::uint8_t>(entry >> 16);
          buffer[pos + 1] = static_cast<std::uint8_t>(entry >> 24);
          pos += kind + 1;
          entry = fast.literal(bits);
          kind = (entry >> 8) & 3;
        } while (kind < FastCodes::length && ++round < 4 && pos < flush_at_);
        continue;
      }
      bits >>= entry & 0xFF;
      count -= entry & 0xFF;
      const std::size_t length = (entry >> 16) + take_bits((entry >> 10) & 0x1F);
      refill();
      std::size_t distance = 0;
      const std::uint32_t far = fast.distance(bits);
      if ((far & FastCodes::kCarefulDistance) == 0) {
        bits >>= far & 0xFF;
        count -= far & 0xFF;
        distance = (far >> 16) + take_bits((far >> 8) & 0x1F);
      } else {
        store();
        const int code = decode(distances);
        if (code < 0 || (code >= 30 && !deflate64_)) return std::unexpected(corrupt("invalid distance code"));
        distance = kDistanceBase[static_cast<std::size_t>(code)] + take(kDistanceExtra[static_cast<std::size_t>(code)]);
        bits = bits_;
        count = count_;
      }
      if (distance > produced_before_ + pos) {
        store();
        return std::unexpected(corrupt("invalid distance too far back"));
      }
      copy_match(buffer + pos, distance, length);
      pos += length;
    }
    store();
    return {};
  }

  std::expected<void, InflateError> codes(const HuffmanCode& literals, const HuffmanCode& distances,
                                          const FastCodes& fast) {
    std::uint8_t* const buffer = buffer_.get();
    while (true) {
      if (pos_ >= flush_at_) {
        if (auto done = flush(); !done) return done;
      }
      if (end_ - next_ >= kFastInput) {
        if (auto done = fast_codes(fast, distances); !done) return done;
        if (pos_ >= flush_at_) continue;
      }
      if (count_ < 32) refill();
      int symbol = decode(literals);
      if (symbol < 256) {
        if (symbol >= 0) {
          buffer[pos_++] = static_cast<std::uint8_t>(symbol);
          continue;
        }
        if (symbol == kOutOfBits) return out_of_input();
        return std::unexpected(corrupt("invalid literal/length code"));
      }
      if (symbol == 256) return {};
      symbol -= 257;
      if (symbol >= 29) return std::unexpected(corrupt("invalid literal/length code"));
      std::size_t length = 0;
      if (symbol == 28 && deflate64_) {
        if (!need(kDeflate64LongExtra)) return out_of_input();
        length = 3 + take(kDeflate64LongExtra);
      } else {
        const unsigned extra = kLengthExtra[static_cast<std::size_t>(symbol)];
        if (!need(extra)) return out_of_input();
        length = kLengthBase[static_cast<std::size_t>(symbol)] + take(extra);
      }
      if (count_ < 32) refill();
      const int code = decode(distances);
      if (code == kOutOfBits) return out_of_input();
      if (code < 0 || (code >= 30 && !deflate64_)) return std::unexpected(corrupt("invalid distance code"));
      const unsigned extra = kDistanceExtra[static_cast<std::size_t>(code)];
      if (!need(extra)) return out_of_input();
      const std::size_t distance = kDistanceBase[static_cast<std::size_t>(code)] + take(extra);
      if (distance > produced_before_ + pos_) return std::unexpected(corrupt("invalid distance too far back"));
      copy_match(buffer + pos_, distance, length);
      pos_ += length;
    }
  }

  static void copy_match(std::uint8_t* out, std::size_t distance, std::size_t length) {
    const std::uint8_t* from = out - distance;
    if (distance >= 16) {
      // Each block read lies before the block written; the last may run
      // into the slack past the match.
      for (std::size_t done = 0; done < length; done += 16) std::memcpy(out + done, from + done, 16);
    } else if (distance >= 8) {
      for (std::size_t done = 0; done < length; done += 8) std::memcpy(out + done, from + done, 8);
    } else if (distance == 1) {
      std::memset(out, *from, length);
    } else {
      for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
    }
  }

  const bool deflate64_;
  const std::size_t window_;
  const std::size_t flush_at_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t flushed_ = 0;
  std::uint64_t produced_before_ = 0;  // bytes moved out of the buffer's front

  const InflateInput& input_;
  const InflateOutput& output_;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  bool input_done_ = false;
  std::optional<std::string> input_error_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;

  bool fixed_built_ = false;
  HuffmanCode fixed_literals_;
  HuffmanCode fixed_distances_;
  FastCodes fixed_fast_;
  HuffmanCode literals_;
  HuffmanCode distances_;
  HuffmanCode lengths_code_;
  FastCodes fast_;
};

}  // namespace

std::expected<void, InflateError> inflate_raw(InflateFormat format, const InflateInput& input,
                                              const InflateOutput& output) {
  Inflater inflater(format, input, output);
  return inflater.run();
}

}  // namespace velko
