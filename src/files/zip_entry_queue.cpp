#include "files/zip_entry_queue.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/os_error.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBuffer = std::size_t{128} * 1024;
// Files up to this size are read whole and deflated on the pool; a larger
// one is streamed through the writer by the calling thread.
constexpr std::uint64_t kMaxPooledFile = std::uint64_t{32} << 20;
// What may wait to be written: the files' sizes, and the entries.
constexpr std::uint64_t kMaxQueuedBytes = std::uint64_t{128} << 20;
// The entries also bound the descriptors held open: each queued file keeps
// its own until it is written.
constexpr std::size_t kMaxQueuedItems = 256;

// Streams the open file into the writer's open entry, from its start (a
// pooled read that gave up may have moved past it).
std::expected<void, std::string> copy_file_into(ZipWriter& writer, int fd) {
  std::expected<void, std::string> outcome;
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    outcome = std::unexpected(os_error_text(errno));
  } else {
    std::string buffer(kCopyBuffer, '\0');
    while (outcome) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        outcome = std::unexpected(os_error_text(errno));
      } else if (got == 0) {
        break;
      } else {
        outcome = writer.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      }
    }
  }
  return outcome;
}

// The whole regular file, or nothing when it cannot be read in one piece of
// at most twice the pooled size (the calling thread then streams it and
// meets the failure where it falls).
std::optional<std::string> read_whole(int fd) {
  std::optional<std::string> out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= kMaxPooledFile) {
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t have = 0;
    bool failed = false;
    while (!failed) {
      if (have == bytes.size()) {
        if (bytes.size() > 2 * kMaxPooledFile) {
          failed = true;
          break;
        }
        bytes.resize(std::max(bytes.size() * 2, kCopyBuffer));
      }
      const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed = true;
      if (got <= 0) break;
      have += static_cast<std::size_t>(got);
    }
    if (!failed) {
      bytes.resize(have);
      out = std::move(bytes);
    }
  }
  return out;
}

}  // namespace

struct ZipEntryQueue::Slot {
  enum State { waiting, taken, finished, dropped };

  fs::path path;
  UniqueFd file;
  const std::function<void(const fs::path&)>* before_read = nullptr;
  std::atomic<int> state{waiting};
  std::mutex mutex;
  std::condition_variable done;
  // The deflated file; empty when it must be streamed instead.
  std::optional<DeflatedEntry> result;

  // Reads and deflates the file unless another thread took it first.
  void run() {
    int expected = waiting;
    if (!state.compare_exchange_strong(expected, taken)) return;
    try {
      if (*before_read) (*before_read)(path);
      if (auto bytes = read_whole(file.get())) result = deflate_entry(*bytes);
    } catch (const std::bad_alloc&) {
      result.reset();
    }
    {
      std::lock_guard lock(mutex);
      state = finished;
    }
    done.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return state == finished; });
  }
};

ZipEntryQueue::ZipEntryQueue(ZipWriter& writer, BlockingPool* pool, std::function<void(const fs::path&)> before_read)
    : writer_(writer), pool_(pool), before_read_(std::move(before_read)) {}

ZipEntryQueue::~ZipEntryQueue() { drop_queued(); }

std::expected<void, std::string> ZipEntryQueue::add_folder(std::string name) {
  return push(Item{.kind = Item::Kind::folder, .name = std::move(name)});
}

std::expected<void, std::string> ZipEntryQueue::add_empty_file(std::string name) {
  return push(Item{.kind = Item::Kind::empty_file, .name = std::move(name)});
}

std::expected<void, std::string> ZipEntryQueue::add_file(std::string name, UniqueFd file, std::int64_t size,
                                                         fs::path path) {
  Item item{.kind = Item::Kind::file, .name = std::move(name), .path = std::move(path)};
  if (pool_ != nullptr && size >= 0 && static_cast<std::uint64_t>(size) <= kMaxPooledFile) {
    item.bytes = static_cast<std::uint64_t>(size);
    item.slot = std::make_shared<Slot>();
    item.slot->path = item.path;
    item.slot->before_read = &before_read_;
    // The slot keeps the descriptor: the calling thread streams from it
    // when the whole read gave up.
    item.slot->file = std::move(file);
  } else {
    item.file = std::move(file);
  }
  return push(std::move(item));
}

std::expected<void, std::string> ZipEntryQueue::finish() {
  drain(true);
  return failure_;
}

std::expected<void, std::string> ZipEntryQueue::push(Item item) {
  if (!failure_) return failure_;
  if (item.slot && pool_ != nullptr) pool_->submit([slot = item.slot] { slot->run(); });
  queued_bytes_ += item.bytes;
  items_.push_back(std::move(item));
  drain(false);
  return failure_;
}

void ZipEntryQueue::drain(bool everything) {
  while (failure_ && !items_.empty()) {
    Item& front = items_.front();
    const bool ready = front.kind != Item::Kind::file || (front.slot && front.slot->state == Slot::finished);
    const bool over = queued_bytes_ > kMaxQueuedBytes || items_.size() > kMaxQueuedItems;
    if (!ready && !over && !everything) return;
    Item item = std::move(front);
    items_.pop_front();
    queued_bytes_ -= item.bytes;
    failure_ = write(item);
  }
  if (!failure_) drop_queued();
}

std::expected<void, std::string> ZipEntryQueue::write(Item& item) {
  switch (item.kind) {
    case Item::Kind::folder:
      return writer_.add_folder(item.name);
    case Item::Kind::empty_file:
      return writer_.begin_file(item.name);
    case Item::Kind::file:
      break;
  }
  if (item.slot) {
    // Taken here when no pool thread has come to it yet.
    item.slot->run();
    item.slot->wait();
    if (item.slot->result) {
      auto added = writer_.add_deflated(item.name, *item.slot->result);
      if (!added) return std::unexpected(std::move(added.error()));
      if (*added) return {};
    }
  }
  // Streamed as it is read, so that a limit or a failure falls where it
  // does for a file read piece by piece.
  if (auto begun = writer_.begin_file(item.name); !begun) return begun;
  const int fd = item.slot ? item.slot->file.get() : item.file.get();
  if (!item.slot && before_read_) before_read_(item.path);
  return copy_file_into(writer_, fd);
}

void ZipEntryQueue::drop_queued() {
  for (Item& item : items_) {
    if (!item.slot) continue;
    int expected = Slot::waiting;
    if (!item.slot->state.compare_exchange_strong(expected, Slot::dropped)) item.slot->wait();
  }
  items_.clear();
  queued_bytes_ = 0;
}

}  // namespace velko
