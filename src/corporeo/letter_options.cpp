/*
 * Turns a JSON options object into a CorporeoParams whose measures all lie within fixed bounds,
 * and prints such numbers back as text. Numbers come in through option_number, which takes JSON
 * numbers and written ones alike; size_option and measure then decide what an odd value becomes:
 * absent for the first, the default or the nearest bound for the second. The light mode is settled
 * before the measures, because two of their defaults depend on it. An entry that cannot be read is
 * not reported to the caller, it just falls back.
 */
#include "corporeo/letter_options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/text.hpp"
#include "common/white_space.hpp"

namespace velko {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the leading digit of a text the grammar accepted
// (0 for 5, 2 for 123, -3 for 0.004e0), to tell an overflow from an
// underflow.
long long decimal_order(std::string_view text) {
  // Without an exponent e is npos, and substr then takes the whole text as mantissa.
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  // A missing point counts as standing after the last digit: find gives npos, and min brings it
  // down to the size.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  long long order = 0;
  bool found = false;
  for (std::size_t i = 0; i < mantissa.size() && !found; ++i) {
    if (!is_digit(mantissa[i]) || mantissa[i] == '0') continue;
    found = true;
    // For 123 the point is at 3 and the digit at 0, so 3 - 0 - 1 = 2; for 0.004 the point is at 1
    // and the digit at 4, so -(4 - 1) = -3.
    order = i < point ? static_cast<long long>(point - i) - 1 : -static_cast<long long>(i - point);
  }
  if (!found) return 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    // front() needs a character here, which is_decimal guarantees by refusing an exponent without
    // digits.
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    long long exponent = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    // An exponent too long for a long long still has to count as huge; a quarter of the maximum
    // leaves room to add the mantissa's order without overflowing.
    if (error == std::errc::result_out_of_range) exponent = std::numeric_limits<long long>::max() / 4;
    order += negative ? -exponent : exponent;
  }
  return order;
}

// Optional sign, digits with an optional point (digits on at least one
// side), optional exponent with its own sign and digits.
bool is_decimal(std::string_view text) {
  // The index only moves forward over what the grammar allows, so the text is accepted when it
  // ends up at the very end: 12mm stops at 2 and is refused.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t before = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++before;
  std::size_t after = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++after;
  }
  // Refuses an empty text, a lone sign and a lone point, while 5. and .5 both pass.
  if (before == 0 && after == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == text.size();
}

// Both 1,5 and 1.5 read as 1.5, but 1.234,5 becomes 1.234.5 and is refused for its second point.
// The grammar check comes before from_chars because that function would also take words such as
// inf and nan.
std::optional<double> read_number_text(std::string_view raw) {
  std::string text(trim_white_space(raw));
  std::replace(text.begin(), text.end(), ',', '.');
  if (!is_decimal(text)) return std::nullopt;
  const bool negative = text.front() == '-';
  // from_chars takes no leading plus.
  const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
  double value = 0;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // from_chars reports too large and too small with the same error and leaves value untouched, so
  // the order of the leading digit decides: 1e400 gives an infinity, 1e-400 a zero.
  if (error == std::errc::result_out_of_range) {
    const bool overflow = decimal_order(text) > 0;
    const double magnitude = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string text_value(const Json& options, std::string_view key, std::string_view fallback) {
  if (options.is_object()) {
    const auto it = options.find(key);
    if (it != options.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// A size counts when it is a real, positive measure; an infinite or absurd
// one would give an infinite scale, so it counts as absent.
constexpr double kLargestSize = 100000;
// The comparisons are negated so that a NaN, which fails every comparison, is refused too.
std::optional<double> size_option(const Json& options, std::string_view key) {
  const auto value = option_number(options, key);
  if (!value || !(*value > 0) || !(*value <= kLargestSize)) return std::nullopt;
  return value;
}

// NaN is swapped for the fallback first, since clamp would let it through. Infinities need no such
// care: for pared, 1e999 ends at 20 and 0.1 at 0.8.
double measure(const Json& options, std::string_view key, double fallback, double low, double high) {
  const auto value = option_number(options, key);
  const double chosen = value && !std::isnan(*value) ? *value : fallback;
  return std::clamp(chosen, low, high);
}

}  // namespace

std::optional<double> option_number(const Json& options, std::string_view key) {
  if (!options.is_object()) return std::nullopt;
  const auto it = options.find(key);
  if (it == options.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return read_number_text(it->get_ref<const std::string&>());
  return std::nullopt;
}

CorporeoParams read_corporeo_params(const Json& options) {
  CorporeoParams params;
  const std::string luz = to_lower_unicode(text_value(options, "luz", "frontal"));
  // Tested before halo, because a text such as "frontal + halo" also contains that word.
  if (contains(luz, "ambas") || contains(luz, "+") || contains(luz, "las dos")) {
    params.luz = LightMode::both;
  } else if (contains(luz, "halo") || contains(luz, "atr")) {
    params.luz = LightMode::halo;
  } else {
    params.luz = LightMode::frontal;
  }
  const double tapa_default = params.luz == LightMode::halo ? 3 : 1.2;
  const double separacion_default = params.luz == LightMode::frontal ? 0 : 25;

  const auto ancho = size_option(options, "ancho");
  const auto alto = size_option(options, "alto");
  params.ancho_set = ancho.has_value();
  params.alto_set = alto.has_value();
  if (ancho) params.ancho = *ancho;
  if (alto) params.alto = *alto;
  // With neither size given the width is 300 and the height follows the drawing's proportions.
  // With only a height, ancho keeps its initial value but ancho_set is false, so the scaling must
  // look at the flags and not at the numbers.
  if (!ancho && !alto) {
    params.ancho_set = true;
    params.ancho = 300;
  }

  const std::string cable_pos = to_lower_unicode(text_value(options, "cable_pos", "atras"));
  params.cable_atras =
      !(contains(cable_pos, "abajo") || contains(cable_pos, "costado") || contains(cable_pos, "pared"));

  params.profundidad = measure(options, "profundidad", 40, 5, 500);
  params.tapa = measure(options, "tapa", tapa_default, 0.4, 20);
  params.pared = measure(options, "pared", 2, 0.8, 20);
  params.base = measure(options, "base", 2, 0.6, 20);
  params.cable = measure(options, "cable", 6, 0, 40);
  params.tolerancia = measure(options, "tolerancia", 0.3, 0, 2);
  params.labio = measure(options, "labio", 3, 0, 30);
  params.separacion = measure(options, "separacion", separacion_default, 0, 200);

  params.fijacion = true;
  if (options.is_object()) {
    const auto it = options.find("fijacion");
    // Only a JSON boolean counts; the text "false" leaves fijacion true.
    if (it != options.end() && it->is_boolean()) params.fijacion = it->get<bool>();
  }
  return params;
}

std::string decimal_text(double value) {
  // Catches negative zero as well, which to_chars would print as -0.
  if (value == 0) return "0";
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 300 places after it.
  char buffer[512];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace velko
