#include "documents/sheets/xml_stream.hpp"

#include <fmt/format.h>

namespace velko {

std::expected<void, std::string> parse_package_xml(const Package& package, std::string_view part, XmlHandler& handler) {
  XmlStreamParser parser(handler);
  auto streamed = package.stream(part, [&](std::string_view piece) { return parser.feed(piece, false); });
  if (!streamed) return std::unexpected(streamed.error());
  if (!parser.failed() && !handler.stopped) parser.feed({}, true);
  // The parser's own words are for developers; the line helps find the fault.
  if (parser.failed()) {
    return std::unexpected(
        fmt::format("la parte {} está dañada (XML mal formado en la línea {})", part, parser.fault().line));
  }
  return {};
}

}  // namespace velko
