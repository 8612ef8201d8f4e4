/*
 * Pins down how loosely typed JSON options become numbers and a complete set of sign measures.
 * option_number reads one key, as a number or as text, or answers nothing; read_corporeo_params
 * turns a whole options value into parameters, filling in defaults and clamping what is out of
 * range. The tables splice JSON fragments into a small object, so a value with inner quotes is a
 * JSON string. decimal_text goes the other way, from number to text.
 */
#include "corporeo/letter_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velko {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(OptionNumber, NumbersAndNumberTexts) {
  struct Case {
    const char* value;
    std::optional<double> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A comma or a point may mark the decimals, but not both, and trimming covers the no-break and
  // em spaces too. Units, hexadecimal and the words inf and nan are no numbers. Overflow gives
  // infinity and underflow zero, judged by the whole value rather than the exponent: 0.01e311 is
  // 1e309, above the largest double, and 1000e-400 is 1e-397, below the smallest.
  const Case cases[] = {
      {"120", 120},
      {"-3", -3},
      {"2.5", 2.5},
      {"18446744073709551615", 18446744073709551615.0},
      {"\"120,5\"", 120.5},
      {"\"120.5\"", 120.5},
      {"\" 3,5 \"", 3.5},
      {"\"\\t7\\n\"", 7},
      {"\"\u00a08,5\u2003\"", 8.5},
      {"\"120 mm\"", {}},
      {"\"1.234,5\"", {}},
      {"\".\"", {}},
      {"\"5.\"", 5},
      {"\",5\"", 0.5},
      {"\"+2e1\"", 20},
      {"\"1e\"", {}},
      {"\"1E-2\"", 0.01},
      {"\"\"", {}},
      {"\"abc\"", {}},
      {"\"inf\"", {}},
      {"\"nan\"", {}},
      {"\"0x10\"", {}},
      {"\"1e999\"", inf},
      {"\"-1e999\"", -inf},
      {"\"1e-999\"", 0},
      {"\"0.0000001e-999\"", 0},
      {"\"1000e-400\"", 0},
      {"\"0.01e311\"", inf},
      {"true", {}},
      {"null", {}},
      {"[1]", {}},
      {"{\"a\":1}", {}},
  };
  for (const auto& c : cases) {
    const Json options = parse((std::string("{\"k\":") + c.value + "}").c_str());
    EXPECT_EQ(option_number(options, "k"), c.expected) << c.value;
  }
  EXPECT_EQ(option_number(parse("{\"K\":1}"), "k"), std::nullopt);
  EXPECT_EQ(option_number(parse("[1]"), "k"), std::nullopt);
  EXPECT_EQ(option_number(Json(), "k"), std::nullopt);
  // Underflow keeps the sign. It needs signbit, because -0.0 == 0.0 and a plain comparison would
  // pass either way.
  EXPECT_TRUE(std::signbit(*option_number(parse("{\"k\":\"-1e-999\"}"), "k")));
}

TEST(CorporeoParams, Defaults) {
  for (const Json& options : {parse("{}"), Json(), parse("[]")}) {
    const CorporeoParams p = read_corporeo_params(options);
    EXPECT_EQ(p.luz, LightMode::frontal);
    // With neither size given, the width counts as set at 300, so there is something to scale by.
    // The height stays unset and its value is not looked at.
    EXPECT_TRUE(p.ancho_set);
    EXPECT_EQ(p.ancho, 300);
    EXPECT_FALSE(p.alto_set);
    EXPECT_EQ(p.profundidad, 40);
    EXPECT_EQ(p.tapa, 1.2);
    EXPECT_EQ(p.pared, 2);
    EXPECT_EQ(p.base, 2);
    EXPECT_EQ(p.cable, 6);
    EXPECT_EQ(p.tolerancia, 0.3);
    EXPECT_EQ(p.labio, 3);
    EXPECT_EQ(p.separacion, 0);
    EXPECT_TRUE(p.cable_atras);
    EXPECT_TRUE(p.fijacion);
  }
}

TEST(CorporeoParams, LightWordsAndTheirDefaults) {
  struct Case {
    const char* luz;
    LightMode mode;
    double tapa;
    double separacion;
  };
  // Naming both lights is not enough for both: "halo + frontal" gives it, but "frontal y halo"
  // gives halo. The mode then picks the defaults: a tapa of 3 for halo alone, and a separacion of
  // 25 whenever there is halo. A luz that is not text falls back to frontal.
  const Case cases[] = {
      {"\"Ambas\"", LightMode::both, 1.2, 25},   {"\"halo + frontal\"", LightMode::both, 1.2, 25},
      {"\"las dos\"", LightMode::both, 1.2, 25}, {"\"frontal y halo\"", LightMode::halo, 3, 25},
      {"\"Atrás\"", LightMode::halo, 3, 25},     {"\"ATRÁS\"", LightMode::halo, 3, 25},
      {"\"HALO\"", LightMode::halo, 3, 25},      {"\"frente\"", LightMode::frontal, 1.2, 0},
      {"3", LightMode::frontal, 1.2, 0},
  };
  for (const auto& c : cases) {
    const CorporeoParams p = read_corporeo_params(parse((std::string("{\"luz\":") + c.luz + "}").c_str()));
    EXPECT_EQ(p.luz, c.mode) << c.luz;
    EXPECT_EQ(p.tapa, c.tapa) << c.luz;
    EXPECT_EQ(p.separacion, c.separacion) << c.luz;
  }
  const CorporeoParams given = read_corporeo_params(parse(R"({"luz":"halo","tapa":"0,1","separacion":300})"));
  EXPECT_EQ(given.tapa, 0.4);
  EXPECT_EQ(given.separacion, 200);
}

TEST(CorporeoParams, SizesCountOnlyAsRealPositiveMeasures) {
  struct Case {
    const char* options;
    bool ancho_set;
    double ancho;
    bool alto_set;
    double alto;
  };
  // A size that cannot be used is treated as absent, not clamped. The width then falls back to 300
  // only if no usable height is there: -5 with a height of 80 leaves the width unset. The upper
  // limit is inclusive, since 100000 is kept and 100001 is not.
  const Case cases[] = {
      {R"({"ancho":"120,5"})", true, 120.5, false, 0},
      {R"({"ancho":"120 mm"})", true, 300, false, 0},
      {R"({"ancho":0})", true, 300, false, 0},
      {R"({"ancho":-5,"alto":80})", false, 300, true, 80},
      {R"({"ancho":300,"alto":200})", true, 300, true, 200},
      {R"({"alto":200})", false, 300, true, 200},
      // Not finite or absurdly large would scale to infinity: absent.
      {R"({"ancho":"1e999"})", true, 300, false, 0},
      {R"({"ancho":100001,"alto":100000})", false, 300, true, 100000},
  };
  for (const auto& c : cases) {
    const CorporeoParams p = read_corporeo_params(parse(c.options));
    EXPECT_EQ(p.ancho_set, c.ancho_set) << c.options;
    if (p.ancho_set) {
      EXPECT_EQ(p.ancho, c.ancho) << c.options;
    }
    EXPECT_EQ(p.alto_set, c.alto_set) << c.options;
    if (p.alto_set) {
      EXPECT_EQ(p.alto, c.alto) << c.options;
    }
  }
}

TEST(CorporeoParams, InfiniteNumbersAreNoSize) {
  // JSON text cannot spell an infinity, but a caller's value can hold one.
  Json options = Json::object();
  options["ancho"] = std::numeric_limits<double>::infinity();
  options["alto"] = 50;
  const CorporeoParams p = read_corporeo_params(options);
  EXPECT_FALSE(p.ancho_set);
  EXPECT_TRUE(p.alto_set);
  // Unlike a size, an infinite measure is not dropped but clamped, here to the lower bound.
  options["profundidad"] = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(read_corporeo_params(options).profundidad, 5);
}

TEST(CorporeoParams, MeasuresAreClamped) {
  // Clamping comes after the text is read, so "-1e999" becomes minus infinity and then 0.4, and
  // "20,5" becomes 20.5 and then 20.
  const CorporeoParams low = read_corporeo_params(
      parse(R"({"profundidad":2,"cable":-3,"pared":0.5,"base":"0","tolerancia":-1,"labio":-2,"tapa":"-1e999"})"));
  EXPECT_EQ(low.profundidad, 5);
  EXPECT_EQ(low.cable, 0);
  EXPECT_EQ(low.pared, 0.8);
  EXPECT_EQ(low.base, 0.6);
  EXPECT_EQ(low.tolerancia, 0);
  EXPECT_EQ(low.labio, 0);
  EXPECT_EQ(low.tapa, 0.4);
  const CorporeoParams high = read_corporeo_params(
      parse(R"({"profundidad":1000,"cable":"1e999","pared":25,"base":21,"tolerancia":3,"labio":31,"tapa":"20,5"})"));
  EXPECT_EQ(high.profundidad, 500);
  EXPECT_EQ(high.cable, 40);
  EXPECT_EQ(high.pared, 20);
  EXPECT_EQ(high.base, 20);
  EXPECT_EQ(high.tolerancia, 2);
  EXPECT_EQ(high.labio, 30);
  EXPECT_EQ(high.tapa, 20);
}

TEST(CorporeoParams, CableExitAndMountingHoles) {
  struct Case {
    const char* options;
    bool cable_atras;
    bool fijacion;
  };
  // The side exit is found inside a longer phrase and in any case; other values leave the cable at
  // the back. Only a JSON false turns fijacion off: "no" and 0 keep it on.
  const Case cases[] = {
      {R"({"cable_pos":"Costado"})", false, true}, {R"({"cable_pos":"por la pared de abajo"})", false, true},
      {R"({"cable_pos":"ABAJO"})", false, true},   {R"({"cable_pos":"atrás"})", true, true},
      {R"({"cable_pos":7})", true, true},          {R"({"fijacion":false})", true, false},
      {R"({"fijacion":"no"})", true, true},        {R"({"fijacion":0})", true, true},
  };
  for (const auto& c : cases) {
    const CorporeoParams p = read_corporeo_params(parse(c.options));
    EXPECT_EQ(p.cable_atras, c.cable_atras) << c.options;
    EXPECT_EQ(p.fijacion, c.fijacion) << c.options;
  }
}

TEST(DecimalText, ShortestWithoutExponent) {
  // The digits are the fewest that identify the double, so 0.3 has no long tail. Very large and
  // very small values are written out in full, and negative zero loses its sign.
  EXPECT_EQ(decimal_text(2), "2");
  EXPECT_EQ(decimal_text(1.2), "1.2");
  EXPECT_EQ(decimal_text(0.3), "0.3");
  EXPECT_EQ(decimal_text(2.5), "2.5");
  EXPECT_EQ(decimal_text(1e21), "1000000000000000000000");
  EXPECT_EQ(decimal_text(0.00001), "0.00001");
  EXPECT_EQ(decimal_text(-0.0), "0");
}

}  // namespace
}  // namespace velko
