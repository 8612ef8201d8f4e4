#include "documents/sheets/xml_stream.hpp"

#include <expat.h>

#include <fmt/format.h>

#include <memory>

namespace velko {
namespace {

std::string_view local(const char* name) {
  std::string_view n(name);
  const auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

struct Context {
  XmlHandler* handler;
  XML_Parser parser;
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* context = static_cast<Context*>(data);
  context->handler->start(local(name), attributes);
  if (context->handler->stopped) XML_StopParser(context->parser, XML_FALSE);
}
void on_end(void* data, const XML_Char* name) {
  auto* context = static_cast<Context*>(data);
  context->handler->end(local(name));
  if (context->handler->stopped) XML_StopParser(context->parser, XML_FALSE);
}
void on_text(void* data, const XML_Char* text, int length) {
  static_cast<Context*>(data)->handler->text(std::string_view(text, static_cast<std::size_t>(length)));
}

class Parser {
 public:
  explicit Parser(XmlHandler& handler) : parser_(XML_ParserCreate(nullptr), &XML_ParserFree) {
    context_ = {&handler, parser_.get()};
    XML_SetUserData(parser_.get(), &context_);
    XML_SetElementHandler(parser_.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser_.get(), on_text);
    // External entities and parameter entities are never loaded.
    XML_SetParamEntityParsing(parser_.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  }

  bool feed(std::string_view piece, bool final) {
    if (!error_.empty() || context_.handler->stopped) return false;
    std::size_t at = 0;
    do {
      const std::size_t length = std::min<std::size_t>(piece.size() - at, 1 << 30);
      const bool last = final && at + length == piece.size();
      if (XML_Parse(parser_.get(), piece.data() + at, static_cast<int>(length), last) == XML_STATUS_ERROR) {
        if (context_.handler->stopped) return false;
        error_ = fmt::format("XML error: {} at line {}", XML_ErrorString(XML_GetErrorCode(parser_.get())),
                             XML_GetCurrentLineNumber(parser_.get()));
        return false;
      }
      at += length;
    } while (at < piece.size());
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser_;
  Context context_{};
  std::string error_;
};

}  // namespace

const char* xml_attribute(const char** attributes, std::string_view local_name) {
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    if (local(attributes[i]) == local_name) return attributes[i + 1];
  }
  return nullptr;
}

std::expected<void, std::string> parse_package_xml(const Package& package, std::string_view part, XmlHandler& handler) {
  Parser parser(handler);
  auto streamed = package.stream(part, [&](std::string_view piece) { return parser.feed(piece, false); });
  if (!streamed) return std::unexpected(streamed.error());
  if (parser.error().empty() && !handler.stopped) parser.feed({}, true);
  if (!parser.error().empty()) return std::unexpected(parser.error());
  return {};
}

std::expected<void, std::string> parse_xml_text(std::string_view xml, XmlHandler& handler) {
  Parser parser(handler);
  parser.feed(xml, true);
  if (!parser.error().empty()) return std::unexpected(parser.error());
  return {};
}

}  // namespace velko
