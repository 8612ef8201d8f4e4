/*
 * Loads a cover picture into memory from a file or https address, within a size limit set by the
 * caller. fetch_cover() picks the route by the scheme. A file address is turned into a path by
 * file_url_path(), and the opened file is measured before memory is set aside for it. A download
 * runs through curl, which hands the body piece by piece to on_body(), where the limit kept in
 * Download ends it. Both routes give no value on failure, without a reason.
 */
#include "platform/linux/cover_fetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace velko {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a file:// address (percent escapes decoded), or none for an
// address with a host other than localhost or a bad escape.
std::optional<std::string> file_url_path(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  if (url.starts_with("localhost/")) url.remove_prefix(9);
  if (!url.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '?' || url[i] == '#') break;
    if (url[i] != '%') {
      path += url[i];
      continue;
    }
    // An escape needs two more characters: "/%41" passes, "/%4" gives none.
    if (i + 2 >= url.size()) return std::nullopt;
    const int high = hex_digit(url[i + 1]);
    const int low = hex_digit(url[i + 2]);
    // An escaped zero byte is refused because open() would end the path there and reach another
    // file.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

struct Download {
  std::vector<std::uint8_t> bytes;
  std::uint64_t max_bytes = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* download = static_cast<Download*>(userdata);
  const std::size_t bytes = size * count;
  // Taking fewer bytes than offered makes curl fail the transfer, so bytes never grows past the
  // limit.
  if (download->bytes.size() + bytes > download->max_bytes) return 0;  // stops the transfer
  download->bytes.insert(download->bytes.end(), data, data + bytes);
  return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_file_cover(const std::string& url, std::uint64_t max_bytes) {
  const auto path = file_url_path(url);
  if (!path) return std::nullopt;
  // Without O_NONBLOCK, opening a named pipe would wait for a writer before the check below could
  // reject it.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::vector<std::uint8_t>> out;
  // Asking the descriptor rather than the path makes the answer belong to the very file that was
  // opened.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::uint64_t>(info.st_size) <= max_bytes) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // A file that shrank meanwhile, or a failed read, leaves done short and gives none instead of
    // a partly filled buffer.
    if (done == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

std::optional<std::vector<std::uint8_t>> fetch_https_cover(const std::string& url, std::uint64_t max_bytes,
                                                           const std::string& ca_file) {
  if (!url.starts_with("https://")) return std::nullopt;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  Download download;
  download.max_bytes = max_bytes;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
  // Keeps curl from using signals for its timeouts, which do not go well with threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Makes an HTTP error status a failure, so an error page is not taken for a picture.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // Refuses at once when the server announces too large a size; on_body() covers answers that
  // announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK || download.bytes.empty()) return std::nullopt;
  return std::move(download.bytes);
}

std::optional<std::vector<std::uint8_t>> fetch_cover(const std::string& url, std::uint64_t max_bytes) {
  if (url.starts_with("file://")) return read_file_cover(url, max_bytes);
  if (url.starts_with("https://")) return fetch_https_cover(url, max_bytes);
  return std::nullopt;
}

}  // namespace velko
