#include "platform/linux/document_serving_linux.hpp"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/file_io.hpp"
#include "platform/isolated_work.hpp"
#include "platform/linux/held_documents_linux.hpp"
#include "platform/linux/helper_frames_linux.hpp"

namespace velko {
namespace {

namespace frames = helper_frames;

bool read_exactly(int fd, char* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, into + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

struct Frame {
  char tag = 0;
  std::string payload;
};

// The next frame from the program; none once it closed the socket.
std::optional<Frame> read_frame() {
  char header[frames::kHeaderSize];
  if (!read_exactly(0, header, sizeof header)) return std::nullopt;
  Frame frame{header[0], std::string(frames::payload_length(std::string_view(header, sizeof header)), '\0')};
  if (!read_exactly(0, frame.payload.data(), frame.payload.size())) return std::nullopt;
  return frame;
}

// The header, then the payload as it is: an answer is never copied whole.
bool send(char tag, std::string_view payload) {
  return write_all(1, frames::header(tag, payload.size())) && write_all(1, payload);
}

// The heap's bytes in use, those mapped apart for large blocks counted.
// Measuring walks the allocator's free lists, which in a heap that held
// many documents takes most of a millisecond: it is done when no request
// waits for it.
std::size_t heap_in_use() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// An answer this large leaves the memory that made it to be handed back.
constexpr std::size_t kLargeAnswer = std::size_t{16} << 20;

// Whether the program sent something (or closed the socket).
bool input_waiting() {
  pollfd input{0, POLLIN, 0};
  return ::poll(&input, 1, 0) != 0;
}

// The job may use this much more processor time from now on.
void allow_processor_seconds(std::uint64_t seconds) {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const auto spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
  rlimit cpu{};
  ::getrlimit(RLIMIT_CPU, &cpu);
  cpu.rlim_cur = spent + static_cast<rlim_t>(seconds);
  if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max) cpu.rlim_cur = cpu.rlim_max;
  ::setrlimit(RLIMIT_CPU, &cpu);
}

// Reads ahead on the most recent document while no request waits, each
// step within the last request's processor time. A step that runs out of
// memory ends the reading ahead, not the helper. `heap` is the heap in
// use before, and after once it returns.
void work_ahead(HeldDocuments& held, const HeldDocumentWork& ahead, std::uint64_t seconds, std::size_t& heap) {
  allow_processor_seconds(seconds);
  while (!input_waiting()) {
    HeldDocuments::Document* recent = held.most_recent();
    if (recent == nullptr) return;
    bool more = false;
    try {
      more = ahead(recent->kept);
    } catch (const std::bad_alloc&) {
      heap = heap_in_use();
      return;
    }
    const std::size_t after = heap_in_use();
    const std::size_t drops = held.drops();
    held.charge(recent->name, recent->memory + (after > heap ? after - heap : 0));
    heap = held.drops() == drops ? after : heap_in_use();
    if (!more) return;
  }
}

}  // namespace

int serve_held_documents(std::size_t held_bytes, const HeldDocumentJob& job, const HeldDocumentWork& ahead) {
  HeldDocuments held(held_bytes);
  std::size_t drops = 0;
  // The heap in use as last measured, while no request waited.
  std::size_t heap = heap_in_use();
  while (true) {
    auto frame = read_frame();
    if (!frame) return 0;
    const auto request = frame->tag == frames::kRequest ? frames::decode(frame->payload) : std::nullopt;
    if (!request) return 2;
    if (!send(frames::kTakenUp, {})) return 0;
    std::optional<Frame> bytes;
    if (request->bytes_follow) {
      bytes = read_frame();
      if (!bytes) return 0;
      if (bytes->tag != frames::kBytes) return 2;
    }
    HeldDocuments::Document* document = held.find(request->document, request->version);
    std::size_t added = 0;
    if (document == nullptr) {
      if (!bytes) {
        if (!send(frames::kSendBytes, {})) return 0;
        bytes = read_frame();
        if (!bytes) return 0;
        if (bytes->tag != frames::kBytes) return 2;
      }
      document = &held.add(request->document, request->version, std::move(bytes->payload));
      added = document->bytes.capacity();
    }
    bytes.reset();
    allow_processor_seconds(request->processor_seconds);
    // The heap before the job: as measured before the request and its
    // bytes came, unless documents were dropped for them.
    const std::size_t before = held.drops() == drops ? heap + added : heap_in_use();
    std::string answer;
    try {
      answer = job(request->arguments, document->bytes, &document->kept);
    } catch (const std::bad_alloc&) {
      send(frames::kOutOfMemory, {});
      return kHelperOutOfMemory;
    }
    const bool sent =
        answer.size() > request->output_bytes ? send(frames::kTooMuchOutput, {}) : send(frames::kAnswer, answer);
    if (!sent) return 0;
    // What the job kept grew the heap beyond its answer; that growth and
    // the bytes are what holding the document costs. Counted once the
    // answer is on its way.
    const std::size_t after = heap_in_use();
    const std::size_t answer_bytes = answer.capacity();
    const std::size_t grown = after > before + answer_bytes ? after - before - answer_bytes : 0;
    held.charge(request->document, document->memory + grown);
    const bool large = answer.size() >= kLargeAnswer;
    std::string().swap(answer);
    // What was dropped, or a large answer's making, goes back to the
    // system, so that the memory limit is there for the next job. Not after
    // every job: memory handed back is faulted in again by the next one.
    const bool trim = large || held.drops() != drops;
    if (trim) ::malloc_trim(0);
    drops = held.drops();
    heap = trim ? heap_in_use() : after - std::min(after, answer_bytes);
    if (ahead) work_ahead(held, ahead, request->processor_seconds, heap);
  }
}

}  // namespace velko
