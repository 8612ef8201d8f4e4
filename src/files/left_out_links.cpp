/*
 * Gathers the links a task skips into the innermost scope alive on its thread, and words them for
 * the answer.
 */
#include "files/left_out_links.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// Top of a per-thread stack chained through `previous_`. Scopes must therefore end on the thread
// that made them, in reverse order of their making.
thread_local ScopedLeftOutLinks* current_left_out = nullptr;

}  // namespace

ScopedLeftOutLinks::ScopedLeftOutLinks() : previous_(std::exchange(current_left_out, this)) {}

ScopedLeftOutLinks::~ScopedLeftOutLinks() { current_left_out = previous_; }

void note_left_out_link(const fs::path& link) {
  if (current_left_out != nullptr) current_left_out->add(link);
}

// Needs at least one link, since `names.back()` is read regardless. Seven links named a to g give
// "a, b, c, d, e y 2 más": the count takes the last place in the list.
std::string left_out_links_text(const fs::path& output, std::vector<fs::path> links) {
  std::sort(links.begin(), links.end());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < links.size() && i < kNamedLeftOutLinks; ++i) {
    names.push_back(shown_name(links[i].native()));
  }
  if (links.size() > kNamedLeftOutLinks) names.push_back(fmt::format("{} más", links.size() - kNamedLeftOutLinks));
  std::string list = names.back();
  if (names.size() > 1) {
    list = fmt::format("{} y {}", fmt::join(names.begin(), names.end() - 1, ", "), names.back());
  }
  return fmt::format("Armé {}, pero dejé afuera {}: {}", shown_name(output.native()), list,
                     links.size() == 1 ? "es un enlace de otro usuario" : "son enlaces de otro usuario");
}

}  // namespace velko
