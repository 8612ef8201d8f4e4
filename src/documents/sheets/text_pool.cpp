#include "documents/sheets/text_pool.hpp"

#include <cstring>

namespace velko {

std::uint32_t TextPool::add(std::string_view text) {
  // An index is 32 bits: the read budget holds a pool far below that.
  const auto index = static_cast<std::uint32_t>(entries_.size());
  if (text.empty()) {
    entries_.emplace_back();
    return index;
  }
  char* at = nullptr;
  if (text.size() > kBlockBytes / 4) {
    // A long text gets a block of its own, so blocks waste little.
    at = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size())).get();
  } else {
    if (block_left_ < text.size()) {
      block_at_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(kBlockBytes)).get();
      block_left_ = kBlockBytes;
    }
    at = block_at_;
    block_at_ += text.size();
    block_left_ -= text.size();
  }
  std::memcpy(at, text.data(), text.size());
  bytes_ += text.size();
  entries_.emplace_back(at, text.size());
  return index;
}

}  // namespace velko
