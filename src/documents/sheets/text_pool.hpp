#pragma once
// Texts held once and named by their index: a workbook's shared strings, the
// texts of a range's own cells, a grid's own texts. The characters lie in
// blocks that never move, so a view of one stays valid as long as the pool
// lives, and a text costs its characters and one view.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace velko {

class TextPool {
 public:
  // What a text costs beyond its characters.
  static constexpr std::size_t kEntryBytes = sizeof(std::string_view);

  // The index of a copy of `text`, made here.
  std::uint32_t add(std::string_view text);
  std::string_view at(std::uint32_t index) const { return entries_[index]; }
  std::size_t size() const { return entries_.size(); }
  // The characters held, all texts together.
  std::size_t bytes() const { return bytes_; }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  std::vector<std::string_view> entries_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_at_ = nullptr;
  std::size_t block_left_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace velko
