#pragma once
// Streaming XML of the package parts, over the expat wrapper in common.

#include <expected>
#include <string>
#include <string_view>

#include "common/xml_stream.hpp"
#include "documents/sheets/package.hpp"

namespace velko {

std::expected<void, std::string> parse_package_xml(const Package& package, std::string_view part, XmlHandler& handler);

}  // namespace velko
