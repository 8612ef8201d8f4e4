#pragma once
// Streaming XML over expat for the package parts. Element and attribute
// names reach the handler without their namespace prefix.

#include <expected>
#include <string>
#include <string_view>

#include "documents/sheets/package.hpp"

namespace velko {

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // attributes: name, value, name, value, ..., null
  virtual void start(std::string_view name, const char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view data) = 0;
  // A handler may stop the parse early (a reader that met its limit).
  bool stopped = false;
};

// The attribute of that local name, or null.
const char* xml_attribute(const char** attributes, std::string_view local_name);

std::expected<void, std::string> parse_package_xml(const Package& package, std::string_view part, XmlHandler& handler);
std::expected<void, std::string> parse_xml_text(std::string_view xml, XmlHandler& handler);

}  // namespace velko
