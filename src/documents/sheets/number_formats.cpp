/*
 * Tells whether a number shown through a format reads as a date, a time of day or an elapsed
 * duration. A format code is scanned once, character by character; literals and padding are
 * skipped while flags collect which tokens occur. The flags are ranked only after the scan,
 * because an "m" cannot be told apart until the tokens around it are known. Built-in ids carry no
 * code to scan and are answered from a fixed table instead.
 */
#include "documents/sheets/number_formats.hpp"

#include <string>

namespace velko::number_formats {

std::optional<SerialStyle> classify_code(std::string_view code) {
  // Only the first section speaks for positive numbers.
  bool has_date = false, has_hour = false, has_second = false, has_month_or_minute = false;
  bool elapsed = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      // An unclosed quote ends the scan, and the tokens seen before it still decide.
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown or padded, never a token
      continue;
    }
    if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // Brackets mean elapsed time only when they hold nothing but h, m or s: "[hh]" counts, while
      // "[Red]" and "[]" are skipped whole.
      bool all_time = !inside.empty();
      for (const char t : inside) {
        const char l = static_cast<char>(t | 0x20);
        all_time = all_time && (l == 'h' || l == 'm' || l == 's');
      }
      if (all_time) {
        elapsed = true;
        const char l = static_cast<char>(inside[0] | 0x20);
        if (l == 'h') has_hour = true;
        if (l == 'm') has_month_or_minute = true;
        if (l == 's') has_second = true;
      }
      i = close;
      continue;
    }
    const char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    if (l == 'g' && code.substr(i).size() >= 7) {
      std::string word(code.substr(i, 7));
      for (char& w : word) w = static_cast<char>(w | 0x20);
      if (word == "general") {
        i += 6;
        continue;
      }
    }
    // Skipped as one token, or its M would be taken for a month or minute.
    if (l == 'a' && (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm")) {
      i += 4;
      continue;
    }
    if (l == 'a' && (code.substr(i, 3) == "A/P" || code.substr(i, 3) == "a/p")) {
      i += 2;
      continue;
    }
    if (l == 'y' || l == 'd') has_date = true;
    if (l == 'h') has_hour = true;
    if (l == 's') has_second = true;
    if (l == 'm') has_month_or_minute = true;
  }
  // An "m" beside hours or seconds is minutes; alone it is the month.
  if (has_month_or_minute && !has_hour && !has_second && !elapsed) has_date = true;
  // A date outranks any time beside it: "yyyy-mm-dd hh:mm" is a date, "mm:ss" a time of day with
  // seconds, "[h]:mm" elapsed hours.
  if (has_date) return SerialStyle::date;
  if (!has_hour && !has_second && !has_month_or_minute) return std::nullopt;
  if (elapsed) return has_second ? SerialStyle::elapsed_hours_seconds : SerialStyle::elapsed_hours;
  return has_second ? SerialStyle::time_of_day_seconds : SerialStyle::time_of_day;
}

std::optional<SerialStyle> classify_builtin(std::uint32_t id) {
  // The bounds are inclusive: 17 is a date, 18 goes on to the switch as a time of day, and 26
  // gives none.
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
      (id >= 50 && id <= 58)) {
    return SerialStyle::date;
  }
  switch (id) {
    case 18:
    case 20:
    case 32:
      return SerialStyle::time_of_day;
    case 19:
    case 21:
    case 33:
    case 45:
    case 47:
      return SerialStyle::time_of_day_seconds;
    case 46:
      return SerialStyle::elapsed_hours_seconds;
    default:
      return std::nullopt;
  }
}

}  // namespace velko::number_formats
