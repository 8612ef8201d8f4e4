#include "documents/sheets/xml_stream.hpp"

namespace velko {

std::expected<void, std::string> parse_package_xml(const Package& package, std::string_view part, XmlHandler& handler) {
  XmlStreamParser parser(handler);
  auto streamed = package.stream(part, [&](std::string_view piece) { return parser.feed(piece, false); });
  if (!streamed) return std::unexpected(streamed.error());
  if (!parser.failed() && !handler.stopped) parser.feed({}, true);
  if (parser.failed()) return std::unexpected(xml_fault_text(parser.fault()));
  return {};
}

}  // namespace velko
