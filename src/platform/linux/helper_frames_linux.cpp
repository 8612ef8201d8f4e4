/*
 * Builds and parses the messages exchanged with a helper. Numbers are copied as 8 bytes in the
 * machine's own byte order, so both ends must share it, and texts are a length followed by their
 * bytes. `encode` and `decode` must keep the same field order, as nothing in the payload names a
 * field.
 */
#include "platform/linux/helper_frames_linux.hpp"

#include <cstring>

namespace velko::helper_frames {
namespace {

void put_number(std::string& out, std::uint64_t number) {
  char bytes[8];
  std::memcpy(bytes, &number, 8);
  out.append(bytes, 8);
}

std::optional<std::uint64_t> take_number(std::string_view& in) {
  if (in.size() < 8) return std::nullopt;
  std::uint64_t number = 0;
  std::memcpy(&number, in.data(), 8);
  in.remove_prefix(8);
  return number;
}

void put_text(std::string& out, std::string_view text) {
  put_number(out, text.size());
  out.append(text);
}

// The length is checked against what is left before anything is copied: a length of 10 with 4
// bytes left gives none.
std::optional<std::string> take_text(std::string_view& in) {
  const auto length = take_number(in);
  if (!length || *length > in.size()) return std::nullopt;
  std::string text(in.substr(0, *length));
  in.remove_prefix(*length);
  return text;
}

}  // namespace

std::string header(char tag, std::uint64_t payload_length) {
  std::string out(1, tag);
  put_number(out, payload_length);
  return out;
}

std::string frame(char tag, std::string_view payload) {
  std::string out = header(tag, payload.size());
  out.append(payload);
  return out;
}

std::string encode(const Request& request) {
  std::string out;
  put_number(out, request.processor_seconds);
  put_number(out, request.output_bytes);
  put_number(out, request.bytes_follow ? 1 : 0);
  put_text(out, request.document);
  put_text(out, request.version);
  put_number(out, request.arguments.size());
  for (const auto& argument : request.arguments) put_text(out, argument);
  return out;
}

std::optional<Request> decode(std::string_view payload) {
  Request request;
  const auto seconds = take_number(payload);
  const auto output = take_number(payload);
  const auto follow = take_number(payload);
  auto document = take_text(payload);
  auto version = take_text(payload);
  const auto count = take_number(payload);
  // After a failed take the later ones may read from the wrong place, which does no harm because
  // one missing field rejects the request. Each argument needs at least 8 bytes, so a count above
  // the bytes left cannot be met.
  if (!seconds || !output || !follow || *follow > 1 || !document || !version || !count || *count > payload.size())
    return std::nullopt;
  request.bytes_follow = *follow == 1;
  request.processor_seconds = *seconds;
  request.output_bytes = *output;
  request.document = std::move(*document);
  request.version = std::move(*version);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto argument = take_text(payload);
    if (!argument) return std::nullopt;
    request.arguments.push_back(std::move(*argument));
  }
  if (!payload.empty()) return std::nullopt;
  return request;
}

// The caller must pass at least kHeaderSize bytes; the size is not checked here.
std::uint64_t payload_length(std::string_view header) {
  std::uint64_t length = 0;
  std::memcpy(&length, header.data() + 1, 8);
  return length;
}

}  // namespace velko::helper_frames
