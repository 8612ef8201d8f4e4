#pragma once
// The links of other users that a file task left out where it met them (in
// a folder it packs, or lists for its inputs), so that the command's answer
// can name them rather than pass over them in silence. The caller of a task
// installs one for its run, on the thread that runs it; without one, a link
// left out is only left out.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace velko {

class ScopedLeftOutLinks {
 public:
  ScopedLeftOutLinks();
  ~ScopedLeftOutLinks();
  ScopedLeftOutLinks(const ScopedLeftOutLinks&) = delete;
  ScopedLeftOutLinks& operator=(const ScopedLeftOutLinks&) = delete;

  const std::vector<std::filesystem::path>& links() const { return links_; }
  void add(std::filesystem::path link) { links_.push_back(std::move(link)); }

 private:
  ScopedLeftOutLinks* previous_;
  std::vector<std::filesystem::path> links_;
};

// Notes a link left out for the run on this thread, if one listens.
void note_left_out_link(const std::filesystem::path& link);

// How many links the answer names before it counts the rest.
inline constexpr std::size_t kNamedLeftOutLinks = 5;

// "Armé <output>, pero dejé afuera <link>: es un enlace de otro usuario", or
// "... <a>, <b> y <c>: son enlaces de otro usuario", the links in name order
// (the first few named, then "y N más").
std::string left_out_links_text(const std::filesystem::path& output, std::vector<std::filesystem::path> links);

}  // namespace velko
