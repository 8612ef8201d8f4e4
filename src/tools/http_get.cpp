/*
 * Runs one blocking GET through libcurl and hands the answer to a sink. During curl_easy_perform
 * the header callback follows each answer of a redirect chain, and the blank line that ends the
 * final answer's headers starts the sink; from then on the body callback passes it the pieces. An
 * Exchange on the stack of http_get carries the state between the callbacks and keeps the sink's
 * error, which is afterwards told apart from curl's own.
 */
#include "tools/http_get.hpp"

#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "common/stop_request.hpp"
#include "common/text.hpp"

namespace velko {
namespace {

void init_curl_once() {
  // The static makes curl's global set-up run once even when several threads make their first
  // request together. Its result is dropped.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

std::string_view trim_header(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

struct Exchange {
  CURL* curl = nullptr;
  HttpBodySink* sink = nullptr;
  std::optional<std::string> length;  // of the answer whose headers are coming in
  bool location = false;
  bool started = false;
  std::optional<std::string> sink_error;

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Sets started before calling the sink, so a start that fails is not tried again. A missing
  // length is parsed as empty text and reaches the sink as 0.
  bool begin() {
    started = true;
    auto begun = sink->start({status(), parse_content_length(length.value_or(""))});
    if (!begun) sink_error = std::move(begun.error());
    return begun.has_value();
  }
};

// Called about once a second even while nothing arrives: a stop request of
// the process ends the transfer.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stop_requested() ? 1 : 0; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange.started) return bytes;  // trailers
  const std::string_view line = trim_header(std::string_view(data, bytes));
  if (line.starts_with("HTTP/")) {  // the status line of another answer
    // Headers of an earlier answer must not leak into this one: the length of a 302 page would
    // otherwise be taken for the file's.
    exchange.length.reset();
    exchange.location = false;
    return bytes;
  }
  if (line.empty()) {
    const long status = exchange.status();
    // Interim answers, redirects that are followed and failures (which
    // curl reports) carry no body of the file.
    if (status < 200 || status >= 400 || (status >= 300 && exchange.location)) return bytes;
    // A return value other than the byte count makes curl abort the transfer; the blank line
    // itself still holds its line ending, so 0 always differs from bytes.
    return exchange.begin() ? bytes : 0;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string_view name = trim_header(line.substr(0, colon));
  // The first length of an answer wins; a repeated header is ignored.
  if (equals_ignoring_ascii_case(name, "content-length") && !exchange.length) {
    exchange.length = std::string(trim_header(line.substr(colon + 1)));
  } else if (equals_ignoring_ascii_case(name, "location")) {
    exchange.location = true;
  }
  return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  // Reports the piece as taken although it is dropped, since a smaller count would end the
  // transfer.
  if (!exchange.started) return bytes;
  auto written = exchange.sink->body(std::string_view(data, bytes));
  if (!written) {
    exchange.sink_error = std::move(written.error());
    return 0;
  }
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::uint64_t parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t number = 0;
  // from_chars takes no sign for an unsigned number and stops at the first other character, hence
  // the check that it reached the end: "+12" gives 12, while "12, 12", "-1" and a number beyond 64
  // bits give 0.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return 0;
  return number;
}

std::expected<void, HttpFailure> http_get(const std::string& url, const std::optional<std::string>& range,
                                          const DownloadLimits& limits, HttpBodySink& sink) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(HttpFailure{HttpFailure::Stage::request, 0, curl_easy_strerror(CURLE_FAILED_INIT)});
  std::unique_ptr<curl_slist, ListDeleter> headers;
  // Sent as an ordinary header, so a server that ignores the range and answers 200 is no error
  // here; the sink sees the status and decides.
  if (range) headers.reset(curl_slist_append(nullptr, ("range: " + *range).c_str()));

  Exchange exchange;
  exchange.curl = curl.get();
  exchange.sink = &sink;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // Makes a status of 400 or above fail the transfer, which is how a 416 reaches the caller as a
  // failure of the request stage.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // Keeps the bytes as they were sent, so that they agree with the content length and with the
  // offsets of a range.
  curl_easy_setopt(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Keeps curl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  // curl calls the progress function only when this is off; without it a stop request would go
  // unnoticed.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(handle);
  // Checked before curl's code, because curl knows a sink's refusal only as a failed write and its
  // text would hide the real reason.
  if (exchange.sink_error) {
    return std::unexpected(HttpFailure{HttpFailure::Stage::sink, exchange.status(), std::move(*exchange.sink_error)});
  }
  if (code != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    const auto stage = exchange.started ? HttpFailure::Stage::body : HttpFailure::Stage::request;
    return std::unexpected(HttpFailure{stage, exchange.status(), std::move(text)});
  }
  // Covers a transfer that succeeded without the header callback starting the sink: on success,
  // start has always been called.
  if (!exchange.started && !exchange.begin()) {
    return std::unexpected(HttpFailure{HttpFailure::Stage::sink, exchange.status(), std::move(*exchange.sink_error)});
  }
  return {};
}

}  // namespace velko
