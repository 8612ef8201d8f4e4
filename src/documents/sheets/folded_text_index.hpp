#pragma once
// Texts told apart without regard to ASCII case, as AsciiFoldedHash and
// AsciiFoldedEqual compare them, each with the number it was first
// inserted with: the duplicate lookups of the review (a column's ids, its
// repeated values). An open-addressed table of views that allocates nothing
// per text and starts small, so a column of a few values costs a few slots.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace velko {

class FoldedTextIndex {
 public:
  // The number `text` was first inserted with, and whether that is now.
  // The text must outlive the index.
  std::pair<std::uint32_t, bool> insert(std::string_view text, std::uint32_t number);
  std::size_t size() const { return size_; }

 private:
  // 16 bytes: the hash is not kept, a growing table hashes its texts again.
  struct Slot {
    const char* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t number = kFree;
  };
  static constexpr std::uint32_t kFree = static_cast<std::uint32_t>(-1);
  void grow();
  static std::size_t hash_of(std::string_view text);

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace velko
