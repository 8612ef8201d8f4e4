#pragma once
// The quick path of the workbook's large parts (sheet cells, shared
// strings): a forward scanner, fed piece by piece as the part inflates, that
// gives an XmlHandler the same elements, attributes and texts expat would,
// for the plain XML spreadsheet writers produce.
//
// It builds no tree and checks only what plain XML needs: matching tags,
// quoted attributes, the five named entities and character references,
// valid UTF-8. Anything else (a DOCTYPE, comments, CDATA, processing
// instructions, another encoding, carriage returns, damage) makes it give
// up without guessing; the caller then reads the part through expat, which
// answers such documents as it always has.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml_stream.hpp"
#include "documents/sheets/package.hpp"

namespace velko {

class SheetXmlScanner {
 public:
  explicit SheetXmlScanner(XmlHandler& handler) : handler_(handler) {}

  // False once the scan cannot go on: the handler stopped, or the document
  // holds what only expat reads (see gave_up()).
  bool feed(std::string_view piece);
  // The end of the document: true when it was complete and plain.
  bool finish();
  bool gave_up() const { return gave_up_; }

 private:
  enum class Step { done, more, give_up };
  Step scan();
  Step tag(std::size_t open, std::size_t& next);
  Step end_tag(std::size_t open, std::size_t& next);
  Step declaration(std::size_t& next);
  bool text(std::string_view raw);
  bool stop() { return !(gave_up_ = true); }

  XmlHandler& handler_;
  std::string pending_;
  std::vector<std::string> open_;  // element names as written, outermost first
  std::string names_;              // the current tag's names and values, each ending in '\0'
  std::vector<std::size_t> offsets_;
  std::vector<const char*> attributes_;
  std::string decoded_;
  bool started_ = false;  // past the declaration's place
  bool root_seen_ = false;
  bool gave_up_ = false;
};

// A package part through the scanner, and through expat again from the
// start (with a handler fresh from `fresh`, the read budget back where it
// was) when the scanner gives up. `fresh` gives the handler of each pass.
std::expected<void, std::string> scan_package_xml(const Package& package, std::string_view part,
                                                  const std::function<XmlHandler&()>& fresh);

}  // namespace velko
