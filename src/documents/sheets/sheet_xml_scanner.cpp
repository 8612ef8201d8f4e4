/*
 * Turns the bytes of a package part into start, end and text calls on a handler as they arrive,
 * and reads the part a second time through expat when it meets something it does not take.
 * scan_package_xml pipes the pieces into feed, which adds them to pending_ and runs scan over what
 * has gathered. scan hands whole constructs to text, tag and end_tag, then drops the consumed
 * bytes, so a construct cut by the end of a piece waits in pending_ for the next one. tag and
 * end_tag share open_, the stack of unclosed element names. Once gave_up_ is set it stays set, and
 * finish has to follow the last piece, since only it sees that the document ended too early.
 */
#include "documents/sheets/sheet_xml_scanner.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/sheets/xml_stream.hpp"

namespace velko {
namespace {

// A text run without a tag in sight for this long, or a tag this long, is
// left to expat: no cell of a spreadsheet program holds as much.
constexpr std::size_t kLongRun = std::size_t{1} << 20;
constexpr std::size_t kLongTag = std::size_t{1} << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ASCII only. XML allows many more letters in names, and a name that starts with one of those ends
// the quick scan rather than being judged here.
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// True for empty text, which finish relies on when nothing is left in pending_.
bool all_space(std::string_view text) { return std::all_of(text.begin(), text.end(), is_space); }

// A character XML allows, as a character reference may name it.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Well-formed UTF-8 of XML characters only (no surrogates, no U+FFFE or
// U+FFFF, nothing past U+10FFFF, no overlong forms).
bool is_xml_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t c = 0;
    if ((*p & 0xE0) == 0xC0) {
      length = 2;
      c = *p & 0x1F;
    } else if ((*p & 0xF0) == 0xE0) {
      length = 3;
      c = *p & 0x0F;
    } else if ((*p & 0xF8) == 0xF0) {
      length = 4;
      c = *p & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is refused, not awaited: callers pass whole runs
    // and whole values, so no more bytes will come.
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    // The smallest code point that needs each length, indexed by that length. The bytes C0 AF
    // decode to 0x2F, which is below least[2] = 0x80, so this overlong form is refused.
    static constexpr std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || !is_xml_char(c)) return false;
    p += length;
  }
  return true;
}

// Appends `raw` with its entities decoded; false on anything but the five
// named entities and references to XML characters.
bool append_decoded(std::string& out, std::string_view raw) {
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t amp = raw.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(at));
      return true;
    }
    out.append(raw.substr(at, amp - at));
    const std::size_t semi = raw.find(';', amp + 1);
    // The distance covers the ampersand and the name, so a name may have up to 11 characters. The
    // longest usual reference, #x10FFFF, has 8; one padded with many zeros goes to expat.
    if (semi == std::string_view::npos || semi - amp > 12) return false;
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() >= 2 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t value = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
      // from_chars stops at the first character that is no digit, so ptr must have reached the
      // end: "#12a" parses 12 and is still refused. A value too large for 32 bits shows up in ec.
      if (digits.empty() || ec != std::errc{} || ptr != digits.data() + digits.size() || !is_xml_char(value)) {
        return false;
      }
      append_utf8(out, value);
    } else {
      return false;
    }
    at = semi + 1;
  }
  return true;
}

// The caller's next step: plain bytes are used as they lie, escaped ones go through
// append_decoded, and refused ones end the quick scan.
enum class Bytes { plain, escaped, refused };

// What a run of text or an attribute value holds: nothing to decode, an
// entity to decode, or what the scanner leaves to expat (control
// characters, carriage returns that expat would fold, bad UTF-8, and in
// attribute values the white space expat would fold too).
Bytes classify(std::string_view raw, bool attribute) {
  bool escaped = false;
  bool wide = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x80) {
      wide = true;
    } else if (c < 0x20) {
      // An attribute value refuses tab and newline as well, because expat would turn them into
      // blanks. Refusing every other control character also keeps NUL out of the values, which tag
      // stores as NUL-terminated strings.
      if (attribute || c == '\r' || (c != '\t' && c != '\n')) return Bytes::refused;
    } else if (c == '&') {
      escaped = true;
    } else if (c == '<') {
      return Bytes::refused;
    } else if (c == '>' && !attribute && i >= 2 && raw[i - 1] == ']' && raw[i - 2] == ']') {
      return Bytes::refused;  // "]]>" is not allowed in text
    }
  }
  // Checked once after the loop and only when a byte of 0x80 or more was seen, so ASCII text skips
  // the decoding.
  if (wide && !is_xml_utf8(raw)) return Bytes::refused;
  return escaped ? Bytes::escaped : Bytes::plain;
}

// The end of a name starting at `at`, or npos when the buffer ends first.
std::size_t name_end(std::string_view buffer, std::size_t at) {
  while (at < buffer.size() && is_name_char(buffer[at])) ++at;
  // A name that touches the end of the buffer may go on in the next piece, so "ro" at the end
  // could still become "row".
  return at == buffer.size() ? std::string_view::npos : at;
}

// The pseudo-attributes of an XML declaration: version 1.0, an encoding
// that is UTF-8 if any, a standalone of yes or no.
bool plain_declaration(std::string_view body) {
  std::size_t at = 0;
  bool version = false;
  while (true) {
    const std::size_t before = at;
    while (at < body.size() && is_space(body[at])) ++at;
    if (at == body.size()) return version;
    // No white space was skipped, so this pseudo-attribute is glued to what came before it. This
    // also refuses an instruction whose target merely begins with xml, such as xml-stylesheet.
    if (at == before) return false;
    const std::size_t eq = body.find('=', at);
    if (eq == std::string_view::npos || eq + 1 >= body.size()) return false;
    // Everything up to the equals sign counts as the name, so a blank before the sign makes it
    // match none of the known names and the declaration is refused.
    const std::string_view name = body.substr(at, eq - at);
    const char quote = body[eq + 1];
    if (quote != '"' && quote != '\'') return false;
    const std::size_t close = body.find(quote, eq + 2);
    if (close == std::string_view::npos) return false;
    const std::string_view value = body.substr(eq + 2, close - eq - 2);
    if (name == "version") {
      if (version || value != "1.0") return false;
      version = true;
    } else if (name == "encoding") {
      if (!version || !equals_ignoring_ascii_case(value, "utf-8")) return false;
    } else if (name == "standalone") {
      if (!version || (value != "yes" && value != "no")) return false;
    } else {
      return false;
    }
    at = close + 1;
  }
}

}  // namespace

bool SheetXmlScanner::feed(std::string_view piece) {
  if (gave_up_ || handler_.stopped) return false;
  pending_.append(piece);
  if (scan() == Step::give_up) gave_up_ = true;
  return !gave_up_ && !handler_.stopped;
}

bool SheetXmlScanner::finish() {
  if (gave_up_) return false;
  if (handler_.stopped) return true;
  // started_ is still false for a document under 6 bytes, since scan waits for that many, so even
  // a complete four-byte document goes to expat. stop() sets gave_up_ and returns false, which
  // sends the caller on to the second parse.
  if (!started_ || !root_seen_ || !open_.empty() || !all_space(pending_)) return stop();
  return true;
}

SheetXmlScanner::Step SheetXmlScanner::scan() {
  std::size_t at = 0;
  Step step = Step::more;
  if (!started_) {
    // Wait for enough bytes to tell a byte-order mark and a declaration.
    if (pending_.size() < 6) return Step::more;
    if (pending_.starts_with("\xEF\xBB\xBF")) pending_.erase(0, 3);
    if (pending_.starts_with("<?xml")) {
      step = declaration(at);
      if (step != Step::done) return step;
    }
    started_ = true;
  }
  // A view into pending_, as are the names and texts cut from it. Nothing may change pending_
  // until the loop is done, which is why the consumed part is erased only at the end.
  const std::string_view buffer(pending_);
  while (!handler_.stopped) {
    const std::size_t open = buffer.find('<', at);
    const std::size_t text_end = open == std::string_view::npos ? buffer.size() : open;
    if (open_.empty()) {
      // Before and after the root only white space is plain.
      if (!all_space(buffer.substr(at, text_end - at))) return Step::give_up;
      at = text_end;
    } else if (open == std::string_view::npos) {
      // The run goes out whole once its end is seen.
      if (buffer.size() - at > kLongRun) return Step::give_up;
      break;
    } else if (open > at) {
      if (!text(buffer.substr(at, open - at))) return Step::give_up;
      // The text has been delivered, so it must count as consumed even if the tag after it is
      // incomplete. Otherwise the next feed would deliver it a second time.
      at = open;
    }
    if (open == std::string_view::npos) break;
    // The character after the bracket decides the kind of construct, and tag reads it without a
    // bounds check of its own.
    if (open + 1 >= buffer.size()) break;
    std::size_t next = open;
    const char kind = buffer[open + 1];
    if (kind == '/') {
      step = end_tag(open, next);
    } else if (kind == '!' || kind == '?' || (root_seen_ && open_.empty())) {
      step = Step::give_up;  // comments, CDATA, instructions, a second root
    } else {
      step = tag(open, next);
    }
    if (step == Step::give_up) return step;
    // The tag stays in pending_ and is parsed again from its bracket when more bytes come. That is
    // harmless because tag and end_tag call the handler only once the whole tag has been read.
    if (step == Step::more) {
      if (buffer.size() - open > kLongTag) return Step::give_up;
      break;
    }
    at = next;
  }
  pending_.erase(0, at);
  return Step::more;
}

SheetXmlScanner::Step SheetXmlScanner::declaration(std::size_t& next) {
  const std::size_t close = pending_.find("?>");
  // Without a closing mark in sight the declaration may grow to 4096 bytes before the scan stops
  // waiting for it.
  if (close == std::string::npos) return pending_.size() > 4096 ? Step::give_up : Step::more;
  if (!plain_declaration(std::string_view(pending_).substr(5, close - 5))) return Step::give_up;
  next = close + 2;
  return Step::done;
}

SheetXmlScanner::Step SheetXmlScanner::tag(std::size_t open, std::size_t& next) {
  const std::string_view buffer(pending_);
  std::size_t at = open + 1;
  if (!is_name_start(buffer[at])) return Step::give_up;
  std::size_t end = name_end(buffer, at);
  if (end == std::string_view::npos) return Step::more;
  names_.assign(buffer.substr(at, end - at));
  names_ += '\0';
  const std::size_t element_length = end - at;
  // Offsets into names_ first: it grows as the values are added.
  std::vector<std::size_t>& offsets = offsets_;
  offsets.clear();
  at = end;
  bool empty = false;
  while (true) {
    const std::size_t before = at;
    while (at < buffer.size() && is_space(buffer[at])) ++at;
    if (at >= buffer.size()) return Step::more;
    if (buffer[at] == '>') {
      ++at;
      break;
    }
    if (buffer[at] == '/') {
      if (at + 1 >= buffer.size()) return Step::more;
      if (buffer[at + 1] != '>') return Step::give_up;
      at += 2;
      empty = true;
      break;
    }
    // An attribute must be set off by white space from the element name or the value before it, so
    // two attributes written without a blank between them are refused.
    if (at == before || !is_name_start(buffer[at])) return Step::give_up;
    end = name_end(buffer, at);
    if (end == std::string_view::npos) return Step::more;
    const std::string_view name = buffer.substr(at, end - at);
    at = end;
    while (at < buffer.size() && is_space(buffer[at])) ++at;
    if (at >= buffer.size()) return Step::more;
    if (buffer[at] != '=') return Step::give_up;
    ++at;
    while (at < buffer.size() && is_space(buffer[at])) ++at;
    if (at >= buffer.size()) return Step::more;
    const char quote = buffer[at];
    if (quote != '"' && quote != '\'') return Step::give_up;
    const std::size_t close = buffer.find(quote, at + 1);
    if (close == std::string_view::npos) return Step::more;
    const std::string_view raw = buffer.substr(at + 1, close - at - 1);
    at = close + 1;
    // Even entries of offsets are names and odd ones values, so the step of two compares names
    // only. XML forbids the same attribute twice in one tag.
    for (std::size_t i = 0; i < offsets.size(); i += 2) {
      if (std::string_view(names_.c_str() + offsets[i]) == name) return Step::give_up;
    }
    // For an element c with r="A1", names_ holds c, r and A1, each followed by a NUL, and offsets
    // holds 2 and 4.
    offsets.push_back(names_.size());
    names_.append(name);
    names_ += '\0';
    offsets.push_back(names_.size());
    switch (classify(raw, true)) {
      case Bytes::plain:
        names_.append(raw);
        break;
      case Bytes::escaped:
        if (!append_decoded(names_, raw)) return Step::give_up;
        break;
      case Bytes::refused:
        return Step::give_up;
    }
    names_ += '\0';
  }
  attributes_.clear();
  // Pointers are taken only now that names_ has stopped growing, since an append may move its
  // storage. They alternate name and value up to a null pointer, and hold until the next call of
  // tag rewrites names_.
  for (const std::size_t offset : offsets) attributes_.push_back(names_.data() + offset);
  attributes_.push_back(nullptr);
  const std::string_view element(names_.data(), element_length);
  root_seen_ = true;
  next = at;
  handler_.start(xml_local_name(element), attributes_.data());
  if (empty) {
    // An empty element gets its end call at once and never enters open_, unless the handler
    // stopped during the start call.
    if (!handler_.stopped) handler_.end(xml_local_name(element));
  } else {
    open_.emplace_back(element);
  }
  return Step::done;
}

SheetXmlScanner::Step SheetXmlScanner::end_tag(std::size_t open, std::size_t& next) {
  const std::string_view buffer(pending_);
  std::size_t at = open + 2;
  if (at >= buffer.size()) return Step::more;
  if (!is_name_start(buffer[at])) return Step::give_up;
  const std::size_t end = name_end(buffer, at);
  if (end == std::string_view::npos) return Step::more;
  const std::string_view name = buffer.substr(at, end - at);
  at = end;
  while (at < buffer.size() && is_space(buffer[at])) ++at;
  if (at >= buffer.size()) return Step::more;
  // Names are compared as written, prefix included, so an end tag with another prefix does not
  // match even when the local names agree.
  if (buffer[at] != '>' || open_.empty() || open_.back() != name) return Step::give_up;
  next = at + 1;
  handler_.end(xml_local_name(name));
  open_.pop_back();
  return Step::done;
}

bool SheetXmlScanner::text(std::string_view raw) {
  switch (classify(raw, false)) {
    case Bytes::plain:
      // The handler gets a view into pending_ here and into decoded_ below. Both are reused after
      // the call, so text it wants to keep must be copied.
      handler_.text(raw);
      return true;
    case Bytes::escaped:
      decoded_.clear();
      if (!append_decoded(decoded_, raw)) return false;
      handler_.text(decoded_);
      return true;
    case Bytes::refused:
      break;
  }
  return false;
}

std::expected<void, std::string> scan_package_xml(const Package& package, std::string_view part,
                                                  const std::function<XmlHandler&()>& fresh) {
  // Taken before the first pass reads anything, so the rewind below removes what that pass
  // counted.
  const std::size_t counted = read_budget_used();
  {
    XmlHandler& handler = fresh();
    SheetXmlScanner scanner(handler);
    auto streamed = package.stream(part, [&](std::string_view piece) { return scanner.feed(piece); });
    // Asked before the stream's own result: once the scanner has given up, how the stream ended no
    // longer matters and the second pass decides.
    if (!scanner.gave_up()) {
      if (!streamed) return std::unexpected(streamed.error());
      // A handler that stopped early has what it wanted, so that is success without finish. If
      // finish returns false, control falls through to expat.
      if (handler.stopped || scanner.finish()) return {};
    }
  }
  // Something only expat reads: the part again from its start, counted afresh.
  rewind_read_budget(counted);
  // The first handler may already have received elements and texts before the scan gave up, so the
  // second pass needs a fresh one or they would arrive twice.
  return parse_package_xml(package, part, fresh());
}

}  // namespace velko
