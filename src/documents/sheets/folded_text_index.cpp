#include "documents/sheets/folded_text_index.hpp"

#include "documents/sheets/sheet_text.hpp"

namespace velko {
namespace {

// The hash's high bits folded into the low ones that pick a slot.
std::size_t spread(std::size_t hash) {
  hash ^= hash >> 31;
  hash *= 0x9E3779B97F4A7C15ULL;
  return hash ^ (hash >> 29);
}

}  // namespace

std::pair<std::uint32_t, bool> FoldedTextIndex::insert(std::string_view text, std::uint32_t number) {
  // At most half full: a probe ends soon.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash_of(text) & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.number == kFree) {
      // A text is shorter than 2^32 bytes: the read budget holds far less.
      slot = Slot{text.data(), static_cast<std::uint32_t>(text.size()), number};
      ++size_;
      return {number, true};
    }
    if (slot.length == text.size() && sheet_text::AsciiFoldedEqual{}(std::string_view(slot.data, slot.length), text)) {
      return {slot.number, false};
    }
  }
}

std::size_t FoldedTextIndex::hash_of(std::string_view text) { return spread(sheet_text::AsciiFoldedHash{}(text)); }

void FoldedTextIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.number == kFree) continue;
    std::size_t at = hash_of(std::string_view(slot.data, slot.length)) & mask;
    while (slots_[at].number != kFree) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

}  // namespace velko
