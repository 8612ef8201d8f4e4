#pragma once
// The memory budget of one reading call (read_file, check_sheet, the image
// views): the bytes a reader makes from a file (cell texts, cells,
// paragraphs, decoded pixels) are counted as they are made, and once the
// budget is spent the reader stops and the call answers kReadBudgetText.
//
// The budget is installed for the calling thread by a ReadBudgetScope and
// charged by the readers below it, however deep, without being handed down:
// the workbook readers, the document scanners and the image decoders all
// charge the one budget of the call that runs them. Without a scope nothing
// is counted.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace velko {

inline constexpr std::size_t kDefaultReadBudgetBytes = std::size_t{256} * 1024 * 1024;
inline constexpr std::string_view kReadBudgetText =
    "El archivo es demasiado grande para leerlo entero: pedime una parte";

class ReadBudget {
 public:
  explicit ReadBudget(std::size_t limit = kDefaultReadBudgetBytes) : limit_(limit) {}

  // Counts `bytes`; false once the total has passed the limit, and from then on.
  bool charge(std::size_t bytes) {
    used_ = bytes > limit_ - std::min(used_, limit_) ? limit_ + 1 : used_ + bytes;
    return used_ <= limit_;
  }
  bool exceeded() const { return used_ > limit_; }
  std::size_t used() const { return used_; }
  std::size_t limit() const { return limit_; }
  // Back to a total counted before (a reader that starts its part over).
  void rewind(std::size_t used) { used_ = std::min(used_, used); }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

// Installs `budget` for this thread until the scope ends; scopes nest, and
// the innermost one is charged.
class ReadBudgetScope {
 public:
  explicit ReadBudgetScope(ReadBudget& budget);
  ~ReadBudgetScope();
  ReadBudgetScope(const ReadBudgetScope&) = delete;
  ReadBudgetScope& operator=(const ReadBudgetScope&) = delete;

 private:
  ReadBudget* previous_;
};

// Charges the thread's budget; true when there is none or it still holds.
bool charge_read_budget(std::size_t bytes);
// Whether the thread's budget has been spent.
bool read_budget_exceeded();
// What the thread's budget has counted so far (0 without one), and a way
// back to it for a reader that reads the same part again another way.
std::size_t read_budget_used();
void rewind_read_budget(std::size_t used);

}  // namespace velko
