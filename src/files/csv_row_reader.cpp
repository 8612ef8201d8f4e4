// The rows of delimited text, read one at a time (see csv_workbook.hpp).

#include <algorithm>

#include "files/csv_workbook.hpp"

namespace velko {

bool CsvRowReader::quote_closes_later(std::size_t from) const {
  // A quote that closes a field is followed by a delimiter, a line end or
  // the end of the text; the first lone quote after the line break that is
  // followed by anything else opens a field of its own, so the quote before
  // it was never closed.
  const std::size_t end = std::min(text_.size(), from + kMaxQuotedFieldSpan);
  for (std::size_t at = text_.find('"', from); at < end; at = text_.find('"', at)) {
    if (at + 1 < text_.size() && text_[at + 1] == '"') {
      at += 2;
      continue;
    }
    if (at + 1 == text_.size()) return true;
    const char after = text_[at + 1];
    return after == delimiter_ || after == '\n' || after == '\r';
  }
  return false;
}

bool CsvRowReader::next(std::vector<std::string>& fields) { return read_row(&fields); }
bool CsvRowReader::skip() { return read_row(nullptr); }

bool CsvRowReader::read_row(std::vector<std::string>* fields) {
  if (pos_ >= text_.size()) return false;
  if (fields) fields->assign(1, std::string());
  const auto add = [&](char c) {
    if (fields) fields->back().push_back(c);
  };
  bool in_quotes = false;
  bool spans_lines = false;  // the open quote began the field
  // Known once the field reaches its first line break.
  bool closes_on_later_line = false;
  bool field_started = false;
  const std::size_t size = text_.size();
  while (pos_ < size) {
    const char c = text_[pos_];
    const bool line_feed = c == '\n';
    const bool crlf = c == '\r' && pos_ + 1 < size && text_[pos_ + 1] == '\n';
    if (line_feed || crlf) {
      const std::size_t length = crlf ? 2 : 1;
      if (in_quotes && spans_lines && !closes_on_later_line) closes_on_later_line = quote_closes_later(pos_ + length);
      if (in_quotes && spans_lines && closes_on_later_line) {
        add('\n');
        pos_ += length;
        continue;
      }
      pos_ += length;
      return true;
    }
    if (c == '"') {
      if (!in_quotes) {
        in_quotes = true;
        spans_lines = !field_started;
        field_started = true;
        ++pos_;
        continue;
      }
      if (pos_ + 1 < size && text_[pos_ + 1] == '"') {
        add('"');
        pos_ += 2;
        continue;
      }
      in_quotes = false;
      spans_lines = false;
      ++pos_;
      continue;
    }
    if (c == delimiter_ && !in_quotes) {
      if (fields) fields->emplace_back();
      field_started = false;
      ++pos_;
      continue;
    }
    add(c);
    field_started = true;
    ++pos_;
  }
  return true;
}

}  // namespace velko
