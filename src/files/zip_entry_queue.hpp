#pragma once
// The entries of the zip task's walk, written in walk order while the files
// among them are read and deflated on the blocking pool, several at once.
// Each file's stream is made on its own, so the archive holds the same bytes
// whichever thread made it and in whatever order they finished.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/file_io.hpp"
#include "common/zip/zip_writer.hpp"
#include "host/runtime.hpp"

namespace velko {

class ZipEntryQueue {
 public:
  // Without a pool, every file is streamed through the writer by the
  // calling thread as it is read. `before_read` is called with a file's
  // path just before its descriptor is read (a test's seam).
  ZipEntryQueue(ZipWriter& writer, BlockingPool* pool,
                std::function<void(const std::filesystem::path&)> before_read = {});
  // Waits for the files being read for the queue; those not started yet are
  // left unread.
  ~ZipEntryQueue();
  ZipEntryQueue(const ZipEntryQueue&) = delete;
  ZipEntryQueue& operator=(const ZipEntryQueue&) = delete;

  // Each answers the first failure of the entries written so far, so that
  // the walk stops there; the entries queued after a failure are dropped.
  std::expected<void, std::string> add_folder(std::string name);
  // An entry with nothing in it (a FIFO, a device).
  std::expected<void, std::string> add_empty_file(std::string name);
  // The contents of the regular file open in `file`, which is all that is
  // read of it; `size` as its fstat gave it; `path` names it to the seam.
  std::expected<void, std::string> add_file(std::string name, UniqueFd file, std::int64_t size,
                                            std::filesystem::path path);

  // Writes what is still queued; answers the first failure.
  std::expected<void, std::string> finish();

  // A file being read and deflated on the pool, shared with its job.
  struct Slot;

 private:
  struct Item {
    enum class Kind { folder, empty_file, file } kind = Kind::file;
    std::string name;
    std::filesystem::path path;
    // The file, for the calling thread to stream; a pooled one's is its slot's.
    UniqueFd file = UniqueFd();
    std::uint64_t bytes = 0;
    // Null for a file written by the calling thread as it is read.
    std::shared_ptr<Slot> slot;
  };
  std::expected<void, std::string> push(Item item);
  // Writes the front items while the queue holds more than it may; all of
  // them with `everything`.
  void drain(bool everything);
  std::expected<void, std::string> write(Item& item);
  void drop_queued();

  ZipWriter& writer_;
  BlockingPool* pool_;
  std::function<void(const std::filesystem::path&)> before_read_;
  std::deque<Item> items_;
  std::uint64_t queued_bytes_ = 0;
  std::expected<void, std::string> failure_;
};

}  // namespace velko
