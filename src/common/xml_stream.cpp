/*
 * Drives expat over XML text and passes its element and text callbacks on to an XmlHandler. A
 * Context kept beside the parser leads the C callbacks back to the handler. The feed method
 * records the first fault, and the whole-document helpers make one final feed and return that
 * fault as a value or as text. A stop requested by the handler is not a fault.
 */
#include "common/xml_stream.hpp"

#include <expat.h>

#include <fmt/format.h>

namespace velko {
namespace {

struct Context {
  XmlHandler* handler;
  XML_Parser parser;
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* context = static_cast<Context*>(data);
  // Only the element name loses its prefix here; attribute names are passed on as expat gives
  // them, and xml_attribute strips them during lookup.
  context->handler->start(xml_local_name(name), attributes);
  if (context->handler->stopped) XML_StopParser(context->parser, XML_FALSE);
}
void on_end(void* data, const XML_Char* name) {
  auto* context = static_cast<Context*>(data);
  context->handler->end(xml_local_name(name));
  if (context->handler->stopped) XML_StopParser(context->parser, XML_FALSE);
}
// The text is not null-terminated, so the length is needed. Expat may split one run of text over
// several calls.
void on_text(void* data, const XML_Char* text, int length) {
  static_cast<Context*>(data)->handler->text(std::string_view(text, static_cast<std::size_t>(length)));
}

}  // namespace

struct XmlStreamParser::State {
  explicit State(XmlHandler& handler) : parser(XML_ParserCreate(nullptr), &XML_ParserFree) {
    context = {&handler, parser.get()};
    // Expat keeps this address, so the State must not move; XmlStreamParser holds it on the heap.
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);
    // External entities and parameter entities are never loaded.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  }
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser;
  Context context{};
};

std::string_view xml_local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

const char* xml_attribute(const char** attributes, std::string_view local_name) {
  // Names sit at even positions with their values after them, hence the step of 2. The first match
  // wins if two prefixes share a local name.
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    if (xml_local_name(attributes[i]) == local_name) return attributes[i + 1];
  }
  return nullptr;
}

XmlStreamParser::XmlStreamParser(XmlHandler& handler) : state_(std::make_unique<State>(handler)) {}
XmlStreamParser::~XmlStreamParser() = default;

bool XmlStreamParser::feed(std::string_view piece, bool final) {
  XmlHandler& handler = *state_->context.handler;
  if (failed_ || handler.stopped) return false;
  XML_Parser parser = state_->parser.get();
  std::size_t at = 0;
  // The body runs once even for an empty piece, so that `final` still reaches expat.
  do {
    // XML_Parse takes an int length, so large pieces go in steps of 1 GiB. A final piece of 2.5
    // GiB takes three calls, and only the third is marked last.
    const std::size_t length = std::min<std::size_t>(piece.size() - at, 1 << 30);
    const bool last = final && at + length == piece.size();
    if (XML_Parse(parser, piece.data() + at, static_cast<int>(length), last) == XML_STATUS_ERROR) {
      // XML_StopParser also makes XML_Parse return an error, so a requested stop is told apart
      // before a fault is recorded.
      if (handler.stopped) return false;
      failed_ = true;
      fault_.message = XML_ErrorString(XML_GetErrorCode(parser));
      fault_.line = XML_GetCurrentLineNumber(parser);
      fault_.column = XML_GetCurrentColumnNumber(parser) + 1;
      return false;
    }
    at += length;
  } while (at < piece.size());
  return true;
}

std::expected<void, XmlFault> parse_xml_document(std::string_view xml, XmlHandler& handler) {
  XmlStreamParser parser(handler);
  // The result is ignored because false also covers a handler that stopped, which counts as
  // success here.
  parser.feed(xml, true);
  if (parser.failed()) return std::unexpected(parser.fault());
  return {};
}

std::string xml_fault_text(const XmlFault& fault) {
  return fmt::format("XML error: {} at line {}", fault.message, fault.line);
}

std::expected<void, std::string> parse_xml_text(std::string_view xml, XmlHandler& handler) {
  auto parsed = parse_xml_document(xml, handler);
  if (!parsed) return std::unexpected(xml_fault_text(parsed.error()));
  return {};
}

}  // namespace velko
