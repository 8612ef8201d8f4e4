#pragma once
// A text that any number of cells show: a workbook's shared string, or a
// cell repeated across a range, is held once however many cells point at it,
// so a small file whose one long text fills thousands of cells never holds
// thousands of copies.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velko {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text);  // NOLINT: implicit on purpose, a cell takes any text
  SharedText(const char* text) : SharedText(std::string(text)) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}

  // A text that lies in a pool of many (a workbook's shared strings): the
  // pool's one holder keeps it, so each text costs only its characters.
  // `text` must stay where it is as long as `pool` lives.
  static SharedText pooled(std::shared_ptr<const void> pool, std::string_view text);

  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT: implicit on purpose
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // The same for every copy of one text: what is computed once per text
  // (its lower case) is kept under this key.
  const void* identity() const { return data_.get(); }

  // Whatever keeps this text alive (its pool, when it lies in one): one
  // holder for every text of a pool.
  std::shared_ptr<const void> holder() const { return data_; }
  // Whether another handle holds the same holder (a pool, another copy).
  bool is_shared() const { return data_.use_count() > 1; }
  bool held_by(const std::shared_ptr<const void>& holder) const {
    return !holder.owner_before(data_) && !data_.owner_before(holder);
  }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return (a.data_ == b.data_ && a.size_ == b.size_) || a.view() == b.view();
  }

 private:
  std::string_view view() const { return {data_.get(), size_}; }

  std::shared_ptr<const char> data_;  // the first character, kept by its holder
  std::size_t size_ = 0;
};

}  // namespace velko
