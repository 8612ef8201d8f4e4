/*
 * Finds a usable copy of a tool or downloads one, and lets a file take the tool's name only after
 * its SHA-256 digest matched. ensure_tool looks for a usable copy without the lock, looks again
 * under it, then has http_get stream into a PartialFileSink, which resumes a partial file where
 * the server allows it. The whole partial file is then hashed, and finish seals it under its final
 * name. TransferProgress counts the bytes for the progress events and slows throttled transfers.
 */
#include "tools/tool_download.hpp"

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/os_error.hpp"
#include "tools/http_get.hpp"
#include "tools/verified_tools.hpp"

namespace velko {
namespace fs = std::filesystem;

// Held from the second look through the whole download, sleeps of the throttle included, so one
// download runs at a time and no two write the same partial file.
std::mutex TOOL_DOWNLOAD_LOCK;

namespace {

constexpr std::size_t kDigestPiece = 1 << 20;

// A file that cannot be examined counts as empty, which makes the caller ask for the whole tool.
std::uint64_t size_or_zero(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// Writes the answer's body into the partial file, opened once the headers
// have ended: appended to when the server resumes the range, else anew.
class PartialFileSink final : public HttpBodySink {
 public:
  // Keeps references to the context and the tool, so both must outlive the sink.
  PartialFileSink(const fs::path& partial, std::uint64_t held, const ToolsContext& context, const ToolEntry& tool,
                  bool throttle)
      : partial_(partial), held_(held), context_(context), tool_(tool), throttle_(throttle) {}

  std::expected<void, std::string> start(const HttpResponseStart& response) override {
    // Only a 206 continues the file. With 1000 bytes held and a 200 in answer, the server is
    // sending everything, so the file is truncated and counting starts at 0.
    const bool resume = held_ > 0 && response.status == 206;
    const std::uint64_t start = resume ? held_ : 0;
    const int flags = resume ? (O_WRONLY | O_APPEND | O_CLOEXEC) : (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    file_ = UniqueFd(::open(partial_.c_str(), flags, 0666));
    if (!file_.valid()) return std::unexpected(os_error_text(errno));
    // The length of a 206 covers only the rest: 1000 bytes held and 4000 announced make a total of
    // 5000.
    progress_.emplace(std::string(tool_.label), start, response.content_length + start, *context_.clock, throttle_,
                      context_.on_progress);
    return {};
  }

  std::expected<void, std::string> body(std::string_view piece) override {
    if (auto written = write_all(file_.get(), piece); !written) return written;
    progress_->add(piece.size());
    return {};
  }

  std::expected<void, std::string> close() { return file_.close(); }
  // Valid only after start has succeeded, which creates the progress object.
  const TransferProgress& progress() const { return *progress_; }

 private:
  fs::path partial_;
  std::uint64_t held_;
  const ToolsContext& context_;
  const ToolEntry& tool_;
  bool throttle_;
  UniqueFd file_;
  std::optional<TransferProgress> progress_;
};

// Makes a verified partial file the tool: its mode, flushed to disk, renamed,
// the rename flushed too, so a tool file is always whole.
std::expected<void, std::string> seal(const fs::path& partial, const fs::path& tool_path, const ToolEntry& tool) {
  UniqueFd file(::open(partial.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(os_error_text(errno));
  // The mode is set before the rename, so the tool never appears under its final name without its
  // executable bit.
  if (tool.executable && ::fchmod(file.get(), 0755) != 0) return std::unexpected(os_error_text(errno));
  if (::fsync(file.get()) != 0) return std::unexpected(os_error_text(errno));
  if (auto closed = file.close(); !closed) return closed;
  if (::rename(partial.c_str(), tool_path.c_str()) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd folder(::open(tool_path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The rename has already taken effect here, so a folder that cannot be opened or flushed does
  // not turn the result into a failure.
  if (folder.valid()) (void)::fsync(folder.get());
  return {};
}

std::expected<fs::path, std::string> finish(const ToolsContext& context, const ToolEntry& tool, const fs::path& partial,
                                            const fs::path& tool_path, const ToolProgress& last) {
  if (auto sealed = seal(partial, tool_path, tool); !sealed) return std::unexpected(sealed.error());
  struct stat info {};
  // The final path is examined after the rename, so what is remembered describes the file as later
  // calls will find it. If stat fails, nothing is remembered and the tool is still returned.
  if (context.verified && ::stat(tool_path.c_str(), &info) == 0) context.verified->remember(tool_path, info);
  if (context.on_progress) context.on_progress(last);
  remove_other_tool_files(context);
  return tool_path;
}

std::string damaged_text(const ToolEntry& tool) {
  return fmt::format("Lo que bajé para {} vino dañado. Probá de nuevo.", tool.label);
}

// The context's verified object has the first say on the digest; the table's value serves when
// there is none.
std::string_view expected_digest(const ToolsContext& context, const ToolEntry& tool) {
  return context.verified ? context.verified->expected_digest(tool) : tool.sha256;
}

// The tool when it serves as it is: its file in the tools folder once its
// digest matched (a file left there may have been changed or damaged since
// its download), else the system's program. A file that does not match is
// only deleted when `may_remove` (under the download lock, so that no
// finished download is deleted instead), and is then fetched anew.
std::expected<std::optional<fs::path>, std::string> usable_tool(const ToolsContext& context, const fs::path& folder,
                                                                const ToolEntry& tool, bool may_remove) {
  const fs::path path = folder / tool.file;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    // A known file skips the hashing, which reads the whole file.
    if (context.verified && context.verified->known(path, info)) return path;
    auto digest = verify_tool_digest(path);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest == expected_digest(context, tool)) {
      if (context.verified) context.verified->remember(path, info);
      return path;
    }
    if (context.verified) context.verified->forget(path);
    // Empty means "not usable yet" here: ensure_tool takes the lock and calls again with
    // permission to delete.
    if (!may_remove) return std::nullopt;
    std::error_code error;
    fs::remove(path, error);
    if (error) return std::unexpected(os_error_text(error));
  }
  // Reached when the tool's file is absent or has just been removed, so a system program can also
  // stand in for a file that did not match.
  if (!tool.system_program.empty() && context.find_program) return context.find_program(tool.system_program);
  return std::nullopt;
}

}  // namespace

// The counting of bytes begins at start, what was held before, while the clock begins now. Keeps a
// reference to the clock, which must outlive this object.
TransferProgress::TransferProgress(std::string label, std::uint64_t start, std::uint64_t total, Clock& clock,
                                   bool throttle, std::function<void(const ToolProgress&)> sink)
    : label_(std::move(label)),
      done_(start),
      total_(total),
      last_reported_(start),
      clock_(clock),
      started_(clock.now()),
      throttle_(throttle),
      sink_(std::move(sink)) {}

void TransferProgress::emit(const ToolProgress& progress) const {
  if (sink_) sink_(progress);
}

void TransferProgress::add(std::uint64_t bytes) {
  done_ += bytes;
  // Reports after more than kEventStep new bytes, or on reaching the total. With an unknown length
  // the total equals the starting count, so only the step triggers events.
  if (done_ - last_reported_ > kEventStep || done_ == total_) {
    emit({label_, done_, total_});
    last_reported_ = done_;
  }
  received_ += bytes;
  if (!throttle_) return;
  // The time the bytes received so far should have taken at the allowed rate; held bytes do not
  // count. If they are worth 2 s and 1.5 s have passed, the thread sleeps 0.5 s. The rate is an
  // average over the transfer, so time lost in a slow stretch is made up later.
  const auto target = std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double>(static_cast<double>(received_) / kThrottleBytesPerSecond));
  const Clock::Duration elapsed = clock_.now() - started_;
  if (elapsed < target) clock_.sleep_for(target - elapsed);
}

ToolProgress TransferProgress::finished() const {
  // Ends at a full count even when the length was unknown: 5000 bytes done with a total of 0 give
  // 5000 of 5000.
  const std::uint64_t whole = std::max(done_, total_);
  return {label_, whole, whole};
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // High half first: 0xaf becomes "af".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

// Hashes the file in pieces of kDigestPiece bytes, so memory use does not grow with its size. The
// result is lower-case hex and is compared as text, so expected digests must be lower case too.
std::expected<std::string, std::string> verify_tool_digest(const fs::path& path) {
  static const int sodium_ready = sodium_init();  // picks the fastest code for this processor
  (void)sodium_ready;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(os_error_text(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<std::uint8_t> buffer(kDigestPiece, 0);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any data came; it is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
  }
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hex_lower(digest);
}

std::expected<fs::path, std::string> ensure_tool(const ToolsContext& context, const ToolEntry& tool, bool throttle) {
  auto folder = tools_folder(context);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto usable = usable_tool(context, *folder, tool, false);
  if (!usable) return std::unexpected(std::move(usable.error()));
  if (*usable) return **usable;

  std::lock_guard lock(TOOL_DOWNLOAD_LOCK);
  // Another thread may have finished this tool while this one waited for the lock, so the look is
  // repeated before anything is downloaded.
  usable = usable_tool(context, *folder, tool, true);
  if (!usable) return std::unexpected(std::move(usable.error()));
  if (*usable) return **usable;
  const fs::path tool_path = *folder / tool.file;
  const fs::path partial = partial_path(tool_path);
  const std::string url = fmt::format("{}/herramientas/{}", context.base_url, tool.file);

  // A partial file that already holds the whole tool (the program ended
  // between the download and the rename) makes the server refuse its range:
  // it is checked instead, and fetched anew once when it is not the tool.
  for (bool refused_range = false;;) {
    // Measured anew each round: after the removal below it is 0, so the second request carries no
    // range and asks for the whole file.
    const std::uint64_t held = size_or_zero(partial);
    std::optional<std::string> range;
    // With 1000 bytes held this is "bytes=1000-", everything from offset 1000 on.
    if (held > 0) range = fmt::format("bytes={}-", held);
    PartialFileSink sink(partial, held, context, tool, throttle);
    auto fetched = http_get(url, range, context.limits, sink);
    if (!fetched) {
      HttpFailure& failure = fetched.error();
      switch (failure.stage) {
        case HttpFailure::Stage::sink:
          return std::unexpected(std::move(failure.text));
        case HttpFailure::Stage::body:
          // The partial file stays on disk, so a later call resumes from the bytes that arrived.
          return std::unexpected(download_error_text(failure.text));
        case HttpFailure::Stage::request:
          break;
      }
      // Taken at most once per call, so the loop ends after a second request; a further 416
      // becomes an ordinary error.
      if (failure.status == 416 && held > 0 && !refused_range) {
        refused_range = true;
        auto digest = verify_tool_digest(partial);
        if (!digest) return std::unexpected(std::move(digest.error()));
        if (*digest == expected_digest(context, tool)) {
          // Nothing was transferred, so the size on disk serves as both the done and the total
          // count.
          return finish(context, tool, partial, tool_path, {std::string(tool.label), held, held});
        }
        std::error_code ignored;
        fs::remove(partial, ignored);
        continue;
      }
      return std::unexpected(fmt::format("No pude bajar lo necesario para {}: {}", tool.label, failure.text));
    }
    // Closed before the check, so that an error the system reports only at closing is not missed.
    if (auto closed = sink.close(); !closed) return std::unexpected(std::move(closed.error()));
    auto digest = verify_tool_digest(partial);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (*digest != expected_digest(context, tool)) {
      std::error_code ignored;
      // The digest covers the bytes from earlier runs as well, so the whole file goes; kept, it
      // would be resumed and fail again.
      fs::remove(partial, ignored);
      return std::unexpected(damaged_text(tool));
    }
    return finish(context, tool, partial, tool_path, sink.progress().finished());
  }
}

}  // namespace velko
