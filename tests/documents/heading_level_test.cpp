/*
 * Runs a table of short texts through the function that decides whether a line is a heading and at
 * which level, where no value means it is not one. The table covers keywords with numbers,
 * numbered lines and lines in capitals.
 */
#include "documents/heading_level.hpp"

#include <gtest/gtest.h>

namespace velko {
namespace {

TEST(HeadingLevel, FollowsTheRulesInOrder) {
  struct Case {
    std::string text;
    std::optional<std::uint8_t> level;
  };
  // The size counts bytes, and "í" takes two: the prefix is 12 bytes, the tail 78, so the text is
  // exactly 90. One more "a" makes 91 and the level is lost.
  const std::string long_tail(90 - std::string("Capítulo 1 ").size(), 'a');
  // Several rows are pairs around a limit. A numbered line of 12 words gets level 2 and one of 13
  // gets none, but 13 words in capitals still get level 1. "1. INTRODUCCIÓN" shows the number
  // winning over the capitals.
  const std::vector<Case> cases = {
      {"  Capítulo 2\n", 2},
      {"Capítulo 1 " + long_tail, 2},
      {"Capítulo 1 " + long_tail + "a", std::nullopt},
      {"IV A", std::nullopt},
      {"Índice ........ 5", std::nullopt},
      {"Objeto:", std::nullopt},
      {"TÍTULO PRIMERO,", std::nullopt},
      {"Ley 1 - Título II", std::nullopt},
      {"Arts. 5 y 6", std::nullopt},
      {"Artículo 5.", std::nullopt},
      {"Art. 5 Objeto", 3},
      {"Artículo (derogado)", std::nullopt},
      {"Capítulo tres", std::nullopt},
      {"Libros Contables", std::nullopt},
      {"Anexos Técnicos", 2},
      {"Anexo: II", 2},
      {"parte general", std::nullopt},
      {"Parte General", 1},
      {"Cláusula 7 Precio", 3},
      {"Sección 2", 2},
      {"1..2 Algo", std::nullopt},
      {".5 Algo", std::nullopt},
      {"(1) Algo", std::nullopt},
      {"IV. Algo", std::nullopt},
      {"1234567 ABCD", std::nullopt},
      {"4 Objeto", 2},
      {"12) Plazos", 2},
      {"2024 Informe anual", 2},
      {"4.1 Alcance", 3},
      {"2.3.1. Detalle", 3},
      {"1 a b c d e f g h i j k", 2},
      {"1 a b c d e f g h i j k l", std::nullopt},
      {"1 A B C D E F G H I J K L", 1},
      {"RESUMEN EJECUTIVO", 1},
      {"RESUMEN", std::nullopt},
      {"ISBN DE LA OBRA", std::nullopt},
      {"COVID 19 Y 2020", std::nullopt},
      {"ΕΙΣΑΓΩΓΗ ΓΕΝΙΚΗ", 1},
      {"CAPÍTULO 3", 2},
      {"TÍTULO PRELIMINAR", 1},
      {"1. INTRODUCCIÓN", 2},
      {"Un párrafo común de texto.", std::nullopt},
      {"Un párrafo común de texto", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(heading_level(c.text), c.level) << c.text;
  }
}

}  // namespace
}  // namespace velko
