#pragma once
// The forward tag scanner of the Word, PowerPoint and OpenDocument parts,
// fed piece by piece as the part inflates: runs of text and tags in order,
// so a part of hundreds of megabytes is never held whole.
//
// The scanner looks only for "<" and ">" and builds no tree. A run of text
// reaches the caller before the tag that ends it (a long run may come in
// pieces, never cut inside an entity such as "&amp;"); a "<" without its
// ">" ends the scan, and text after the last tag is dropped.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velko {

class TagScanner {
 public:
  using TextSink = std::function<void(std::string_view run)>;  // still escaped
  using TagSink = std::function<void(std::string_view tag)>;   // "<" to ">" inclusive

  TagScanner(TextSink on_text, TagSink on_tag) : on_text_(std::move(on_text)), on_tag_(std::move(on_tag)) {}

  void feed(std::string_view piece);
  // Whether the scan ended (an unclosed tag past its limit).
  bool ended() const { return ended_; }

 private:
  TextSink on_text_;
  TagSink on_tag_;
  std::string pending_;
  bool ended_ = false;
};

// A whole part through the scanner.
void scan_tags(std::string_view xml, const TagScanner::TextSink& on_text, const TagScanner::TagSink& on_tag);

}  // namespace velko
