#pragma once
// Our inflater for Deflate64 (ZIP method 9), which zlib does not read: a
// 64 KiB window, length code 285 meaning 3 plus 16 extra bits, and the
// distance codes 30 and 31. Its plain Deflate mode follows zlib's rules for
// code sets exactly, so the two can be compared on any input.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velko {

enum class InflateFormat { deflate, deflate64 };

// Why a stream was refused; `reason` names the first fault found.
struct InflateError {
  enum class Kind {
    corrupt,  // the stream breaks the format or ends early
    input,    // the input callback failed; `reason` is its text
    output,   // the output callback failed; `reason` is its text
  };
  Kind kind = Kind::corrupt;
  std::string reason;
};

// Hands over the compressed bytes in chunks; an empty chunk ends the input.
// A chunk stays valid until the next call.
using InflateInput = std::function<std::expected<std::string_view, std::string>()>;
// Takes the decoded bytes in chunks of up to a few hundred kilobytes.
using InflateOutput = std::function<std::expected<void, std::string>(std::string_view)>;

// Decodes one raw stream through its final block; what follows the final
// block is left unread or ignored.
std::expected<void, InflateError> inflate_raw(InflateFormat format, const InflateInput& input,
                                              const InflateOutput& output);

}  // namespace velko
