#pragma once
// A streamed HTTP GET through libcurl: http and https only, certificates
// checked, the body handed on undecoded as it arrives.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool_table.hpp"

namespace velko {

struct HttpResponseStart {
  long status = 0;
  std::uint64_t content_length = 0;  // 0 when missing or not a plain number
};

// Where the answer goes: `start` once the headers of the final answer have
// ended, then `body` for each piece. An error of either ends the transfer.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  virtual std::expected<void, std::string> start(const HttpResponseStart& response) = 0;
  virtual std::expected<void, std::string> body(std::string_view piece) = 0;
};

struct HttpFailure {
  enum class Stage {
    request,  // before the headers ended: no connection, TLS, a status of 400 or above
    body,     // the body broke off
    sink,     // the sink's own error
  };
  Stage stage = Stage::request;
  long status = 0;   // the answer's status, 0 when none came
  std::string text;  // curl's text, or the sink's
};

// `range` is the value of the "range" header, when one is sent.
std::expected<void, HttpFailure> http_get(const std::string& url, const std::optional<std::string>& range,
                                          const DownloadLimits& limits, HttpBodySink& sink);

// A "content-length" value: decimal digits after at most one plus sign,
// within 64 bits; anything else counts as 0.
std::uint64_t parse_content_length(std::string_view value);

}  // namespace velko
