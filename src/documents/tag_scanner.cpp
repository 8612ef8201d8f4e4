#include "documents/tag_scanner.hpp"

namespace velko {
namespace {

// Text runs longer than this go out in pieces; a tag longer than this is
// damage, and ends the scan as an unclosed one does.
constexpr std::size_t kLongRun = std::size_t{1} << 20;
constexpr std::size_t kLongTag = std::size_t{16} << 20;
// The longest entity the scanners decode ("&quot;", "&apos;").
constexpr std::size_t kLongestEntity = 8;

}  // namespace

void TagScanner::feed(std::string_view piece) {
  if (ended_) return;
  pending_.append(piece);
  std::size_t at = 0;
  while (true) {
    const std::size_t open = pending_.find('<', at);
    if (open == std::string::npos) {
      // Text only so far: a long run goes out now, short of a possible
      // entity at its end.
      if (pending_.size() - at > kLongRun) {
        std::size_t cut = pending_.size();
        const std::size_t amp = pending_.rfind('&');
        if (amp != std::string::npos && amp >= at && pending_.size() - amp < kLongestEntity) cut = amp;
        on_text_(std::string_view(pending_).substr(at, cut - at));
        at = cut;
      }
      break;
    }
    const std::size_t close = pending_.find('>', open + 1);
    if (close == std::string::npos) {
      if (pending_.size() - open > kLongTag) ended_ = true;
      if (open > at) on_text_(std::string_view(pending_).substr(at, open - at));
      at = open;
      break;
    }
    if (open > at) on_text_(std::string_view(pending_).substr(at, open - at));
    on_tag_(std::string_view(pending_).substr(open, close - open + 1));
    at = close + 1;
  }
  pending_.erase(0, at);
  if (ended_) pending_.clear();
}

void scan_tags(std::string_view xml, const TagScanner::TextSink& on_text, const TagScanner::TagSink& on_tag) {
  TagScanner scanner(on_text, on_tag);
  scanner.feed(xml);
}

}  // namespace velko
