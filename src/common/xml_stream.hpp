#pragma once
// Streaming XML over expat. Element and attribute names reach the handler
// without their namespace prefix; external entities are never loaded.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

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

// A name without its namespace prefix ("xlink:href" gives "href").
std::string_view xml_local_name(std::string_view name);

// The attribute of that local name, or null.
const char* xml_attribute(const char** attributes, std::string_view local_name);

// Where and why expat refused the document; the column counts from 1.
struct XmlFault {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// A document fed in pieces; the first fault stops it.
class XmlStreamParser {
 public:
  explicit XmlStreamParser(XmlHandler& handler);
  ~XmlStreamParser();
  XmlStreamParser(const XmlStreamParser&) = delete;
  XmlStreamParser& operator=(const XmlStreamParser&) = delete;

  // False once the document failed or the handler stopped.
  bool feed(std::string_view piece, bool final);
  bool failed() const { return failed_; }
  const XmlFault& fault() const { return fault_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool failed_ = false;
  XmlFault fault_;
};

// A whole document in memory.
std::expected<void, XmlFault> parse_xml_document(std::string_view xml, XmlHandler& handler);
// The same with the fault as "XML error: <expat's text> at line N".
std::expected<void, std::string> parse_xml_text(std::string_view xml, XmlHandler& handler);
std::string xml_fault_text(const XmlFault& fault);

}  // namespace velko
