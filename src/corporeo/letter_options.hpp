#pragma once
// The options of one channel letter, read once from the task's options
// object and held to their bounds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace velko {

enum class LightMode : std::uint8_t {
  frontal = 0,  // the light leaves through the lid
  halo = 1,     // backwards, against the wall
  both = 2,
};

struct CorporeoParams {
  bool ancho_set = true;
  double ancho = 300;
  bool alto_set = false;
  double alto = 0;
  double profundidad = 40;
  double tapa = 1.2;
  double pared = 2;
  double base = 2;
  double cable = 6;
  double tolerancia = 0.3;
  double labio = 3;
  double separacion = 0;
  bool cable_atras = true;
  bool fijacion = true;
  LightMode luz = LightMode::frontal;
};

// A numeric option: a JSON number, or a text that, trimmed and with its
// commas turned into points, is a whole decimal number (sign, digits with an
// optional point, optional exponent). A number too large to hold reads as an
// infinity, one too small as zero. None for anything else.
std::optional<double> option_number(const Json& options, std::string_view key);

// Never fails: what is missing or unreadable takes its default.
CorporeoParams read_corporeo_params(const Json& options);

// The shortest decimal that reads back as the same number, with a point and
// without exponent: 2, 1.2, 0.3.
std::string decimal_text(double value);

}  // namespace velko
