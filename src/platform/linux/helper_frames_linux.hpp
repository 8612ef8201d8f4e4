#pragma once
// What the program and a helper that holds documents between jobs say to
// each other over their socket: frames of a tag byte, the payload's length
// in 8 bytes and the payload. The program sends a request (the job's
// limits, the document's name and version, the job's arguments); the
// helper tells it took the request up, then answers. The bytes of the
// document follow the request when the program has not sent that version
// to this helper yet; otherwise the helper asks for them when it no longer
// holds that version.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::helper_frames {

inline constexpr char kRequest = 'R';        // program: the fields of a job
inline constexpr char kBytes = 'B';          // program: the document's bytes
inline constexpr char kTakenUp = 'T';        // helper: it has the request
inline constexpr char kSendBytes = 'S';      // helper: the bytes are needed
inline constexpr char kAnswer = 'A';         // helper: the job's answer
inline constexpr char kOutOfMemory = 'M';    // helper: the job ran out of memory
inline constexpr char kTooMuchOutput = 'O';  // helper: the answer passed its bound
inline constexpr std::size_t kHeaderSize = 9;

// The fields of a request, in this order, then the job's arguments.
struct Request {
  std::uint64_t processor_seconds = 0;
  std::uint64_t output_bytes = 0;
  bool bytes_follow = false;
  std::string document;
  std::string version;
  std::vector<std::string> arguments;
};

std::string frame(char tag, std::string_view payload);
std::string header(char tag, std::uint64_t payload_length);
std::string encode(const Request& request);
std::optional<Request> decode(std::string_view payload);

// The payload's length a frame's header tells.
std::uint64_t payload_length(std::string_view header);

}  // namespace velko::helper_frames
