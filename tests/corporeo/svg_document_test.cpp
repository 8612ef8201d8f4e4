/*
 * Checks the way from SVG text to shapes: path data and transform lists on their own, then whole
 * documents, then the flattening of paths into rings of points. Document tests wrap a body with
 * svg(), read it with parsed() and look at the filled paths or at the whole path list, which also
 * holds paths without a fill. A path keeps its segments apart from its transform, so positions are
 * checked through mapped().
 */
#include "corporeo/svg_document.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "common/zip/zip_fixture.hpp"
#include "corporeo/letter_outline.hpp"

namespace velko {
namespace {

// Both namespaces are bound here because some bodies use xlink:href, whose prefix must be
// declared. Passing an empty second argument gives a root with neither size nor viewBox.
std::string svg(std::string_view body, std::string_view root_attributes = R"(viewBox="0 0 100 100")") {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" {}>{}</svg>)",
      root_attributes, body);
}

// A refused text fails the test but does not stop it: the caller gets an empty document, so it
// must assert the number of paths before it indexes them.
SvgDocument parsed(const std::string& text, const SvgLimits& limits = {}) {
  auto document = parse_svg(text, limits);
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error());
  return document.value_or(SvgDocument{});
}

// The pointers lead into the document, so it must outlive them; a temporary document will do only
// within one expression.
std::vector<const SvgPath*> filled(const SvgDocument& document) {
  std::vector<const SvgPath*> out;
  collect_filled_paths(document, 0, out);
  return out;
}

std::size_t all_paths(const SvgDocument& document) { return document.paths.size(); }

// Where a point of a path lands after its transform.
std::pair<float, float> mapped(const SvgPath& path, float x, float y) {
  std::pair<float, float> out;
  path.transform.apply(x, y, out.first, out.second);
  return out;
}

// The parser's result is dropped on purpose: after an error the segments read so far stay in the
// list, and the cases compare just those.
std::vector<PathSegment> path_data(std::string_view d) {
  std::vector<PathSegment> out;
  parse_path_data(d, out);
  return out;
}

// These helpers build expected segments. The end point goes in the last two fields and unused
// control fields are 0, so that whole segments can be compared with ==.
PathSegment M(float x, float y) { return {SegmentKind::move, 0, 0, 0, 0, x, y}; }
PathSegment L(float x, float y) { return {SegmentKind::line, 0, 0, 0, 0, x, y}; }
PathSegment C(float x1, float y1, float x2, float y2, float x, float y) {
  return {SegmentKind::cubic, x1, y1, x2, y2, x, y};
}
PathSegment Q(float x1, float y1, float x, float y) { return {SegmentKind::quad, x1, y1, 0, 0, x, y}; }
// A close carries the point it returns to, the start of its subpath, and not the point it leaves
// from.
PathSegment Z(float x, float y) { return {SegmentKind::close, 0, 0, 0, 0, x, y}; }

TEST(PathData, CommandsRelativeFormsAndRepeats) {
  struct Case {
    std::string_view d;
    std::vector<PathSegment> expected;
  };
  // S and T mirror the last control point about the current point: after C with (3, 4) and end (5,
  // 6), S starts with (2*5-3, 2*6-4) = (7, 8). With no curve before them they use the current
  // point itself. Numbers may touch where a sign or a second dot starts a new one: "1.5.5-1-2e1"
  // reads as 1.5, 0.5, -1, -20. Further pairs after a move are lines, relative if the move was.
  const Case cases[] = {
      {"M10 20 L30 40", {M(10, 20), L(30, 40)}},
      {"m10 20 l5 5 5 5", {M(10, 20), L(15, 25), L(20, 30)}},
      {"M0,0 10,0 10,10z", {M(0, 0), L(10, 0), L(10, 10), Z(0, 0)}},
      {"m1 1 2 2", {M(1, 1), L(3, 3)}},
      {"M0 0H5V7h-1v-2", {M(0, 0), L(5, 0), L(5, 7), L(4, 7), L(4, 5)}},
      {"M0 0C1 2 3 4 5 6S9 10 11 12", {M(0, 0), C(1, 2, 3, 4, 5, 6), C(7, 8, 9, 10, 11, 12)}},
      {"M0 0s1 1 2 2", {M(0, 0), C(0, 0, 1, 1, 2, 2)}},
      {"M0 0Q1 1 2 0T4 0", {M(0, 0), Q(1, 1, 2, 0), Q(3, -1, 4, 0)}},
      {"M0 0t2 0", {M(0, 0), Q(0, 0, 2, 0)}},
      {"M1.5.5-1-2e1", {M(1.5F, 0.5F), L(-1, -20)}},
      {"M0 0L1e1-.5", {M(0, 0), L(10, -0.5F)}},
      // After a close the next command starts from the subpath's start.
      {"M1 1L2 2Zl1 0", {M(1, 1), L(2, 2), Z(1, 1), M(1, 1), L(2, 1)}},
      {"M1 1L2 2Zm1 0l1 0", {M(1, 1), L(2, 2), Z(1, 1), M(2, 1), L(3, 1)}},
      // An error ends the data; what came before it stays.
      {"M0 0L1 1L2", {M(0, 0), L(1, 1)}},
      {"M0 0L1 1#L3 3", {M(0, 0), L(1, 1)}},
      {"M0 0Z5 5", {M(0, 0), Z(0, 0)}},
      {"L1 1", {}},
      {"", {}},
      // An arc of radius 0 is a line; to its own start, nothing.
      {"M0 0A0 5 0 0 1 10 0", {M(0, 0), L(10, 0)}},
      {"M3 3A5 5 0 0 1 3 3", {M(3, 3)}},
  };
  // Exact comparison works because floats hold these inputs and their sums without rounding.
  for (const auto& c : cases) EXPECT_EQ(path_data(c.d), c.expected) << c.d;
}

TEST(PathData, ArcsBecomeCubicsOnTheEllipse) {
  // Packed flags: "a10 10 0 0010 0" is rx 10, ry 10, rotation 0, flags 0 0,
  // then the point (10, 0).
  for (std::string_view d : {"M0 0a10 10 0 0010 0", "M0 0 A 10 10 0 0 0 10 0", "M0,0a10,10,0,0,0,10,0"}) {
    // Three spellings of one arc must read alike. A flag is a single digit, so "0010" gives the
    // two flags 0 and 0 and then the number 10.
    const auto segments = path_data(d);
    ASSERT_GE(segments.size(), 2U) << d;
    // The end must be exactly the written point, not one worked out from an angle, or the error
    // would be passed on to the commands that follow.
    EXPECT_EQ(segments.back().x, 10);
    EXPECT_EQ(segments.back().y, 0);
    for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_EQ(segments[i].kind, SegmentKind::cubic);
  }
  // A half circle of radius 5 (too small a radius is scaled up): every
  // curve point stays on the circle about (5, 0).
  const auto half = path_data("M0 0A1 1 0 0 1 10 0");
  // A move and two curves: half a turn is cut into two quarter turns.
  ASSERT_EQ(half.size(), 3U);
  // Starts at 1 to skip the move, and tests the end point of each curve. The last one is (10, 0),
  // where y is 0, so the bound below has to lie slightly above 0.
  for (std::size_t i = 1; i < half.size(); ++i) {
    EXPECT_NEAR(std::hypot(half[i].x - 5, half[i].y), 5, 1e-5);
    EXPECT_LT(half[i].y, 0.001);  // the sweep flag 1 takes the upper half on screen
  }
  // The large-arc flag takes the long way round: three quarters or more.
  EXPECT_EQ(path_data("M0 0A10 10 0 1 0 10 0").size(), 1U + 4U);
}

TEST(Transforms, EveryKindInTheOrderWritten) {
  struct Case {
    std::string_view text;
    float x, y;
  };
  // Each list is applied to the point (1, 1), and the transform written last acts first.
  // "translate(10) scale(2)" doubles 1 to 2 and then adds 10, giving 12; the other order adds
  // first and gives (1 + 10) * 2 = 22. A rotation with a centre turns about that centre: half a
  // turn about (1, 0) takes (1, 1) to (1, -1).
  const Case cases[] = {
      {"matrix(1 2 3 4 5 6)", 1 * 1 + 3 * 1 + 5, 2 * 1 + 4 * 1 + 6},
      {"translate(10)", 11, 1},
      {"translate(10,-2)", 11, -1},
      {"scale(2)", 2, 2},
      {"scale(2 3)", 2, 3},
      {"translate(10) scale(2)", 12, 2},
      {"scale(2),translate(10)", 22, 2},
      {"rotate(90)", -1, 1},
      {"rotate(180 1 0)", 1, -1},
      {"skewX(45)", 2, 1},
      {"skewY(45)", 1, 2},
  };
  for (const auto& c : cases) {
    const auto transform = parse_transform_list(c.text);
    ASSERT_TRUE(transform) << c.text;
    float x = 0, y = 0;
    transform->apply(1, 1, x, y);
    EXPECT_NEAR(x, c.x, 1e-5) << c.text;
    EXPECT_NEAR(y, c.y, 1e-5) << c.text;
  }
  // An unknown name, a wrong number of arguments or a missing bracket refuses the whole list.
  for (std::string_view bad : {"translate(", "rotate(1 2)", "spin(3)", "scale()", "matrix(1 2 3)"}) {
    EXPECT_FALSE(parse_transform_list(bad)) << bad;
  }
}

TEST(SvgDocument, SizesViewBoxesAndUnits) {
  struct Case {
    std::string root;
    double width, height;
    float x, y;  // where (10, 10) of the drawing lands
  };
  // An inch is 96 units and a point 96/72, so 48pt is 64. A square viewBox of 100 in 200 x 100
  // gets the smaller scale, 1, and half of the spare 100 on its left: 10 lands at 60. With slice
  // the larger scale, 2, makes it 200 high, and yMax moves it up by the extra 100: 10 * 2 - 100 =
  // -80. With none each axis has its own scale.
  const Case cases[] = {
      {R"(viewBox="0 0 150 50")", 150, 50, 10, 10},
      {R"(width="1in" height="48pt")", 96, 64, 10, 10},
      {R"(width="300" height="100" viewBox="0 0 150 50")", 300, 100, 20, 20},
      {R"(width="200" height="100" viewBox="0 0 100 100")", 200, 100, 60, 10},
      {R"(width="200" height="100" viewBox="0 0 100 100" preserveAspectRatio="xMinYMin")", 200, 100, 10, 10},
      {R"(width="200" height="100" viewBox="0 0 100 100" preserveAspectRatio="xMaxYMax slice")", 200, 100, 20, -80},
      {R"(width="200" height="100" viewBox="0 0 100 100" preserveAspectRatio="none")", 200, 100, 20, 10},
      {R"(width="10mm" height="50%" viewBox="5 5 10 10")", 96 / 2.54, 5, 18.897638F, 2.5},
      {"", 100, 100, 10, 10},
  };
  for (const auto& c : cases) {
    const SvgDocument document = parsed(svg(R"(<rect x="10" y="10" width="1" height="1"/>)", c.root));
    EXPECT_NEAR(document.width, c.width, 1e-9) << c.root;
    EXPECT_NEAR(document.height, c.height, 1e-9) << c.root;
    const auto paths = filled(document);
    ASSERT_EQ(paths.size(), 1U) << c.root;
    // In the row with 10mm and 50%, the height is half the viewBox's 10, so 5, and the scale is
    // 0.5. The point (10, 10) is 5 from the viewBox's corner and lands 2.5 down; across, half the
    // spare width, (37.795 - 5) / 2, is added to 2.5.
    const auto [x, y] = mapped(*paths[0], 10, 10);
    EXPECT_NEAR(x, c.x, 1e-4) << c.root;
    EXPECT_NEAR(y, c.y, 1e-4) << c.root;
  }
  // A root size that is zero or negative refuses the document, while a nested svg of width 0 is
  // just left out.
  for (std::string_view root : {R"(width="0")", R"(height="-3")", R"(width="0%")"}) {
    const auto document = parse_svg(svg("", root));
    ASSERT_FALSE(document.has_value()) << root;
    EXPECT_EQ(document.error(), "SVG has an invalid size");
  }
}

TEST(SvgDocument, BasicShapes) {
  const SvgDocument document = parsed(svg(R"svg(
    <rect width="10" height="5"/>
    <rect width="10" height="6" rx="2"/>
    <rect width="0" height="5"/>
    <circle cx="5" cy="5" r="5"/>
    <circle r="0"/>
    <ellipse cx="5" cy="5" rx="5" ry="2"/>
    <line x1="0" y1="0" x2="5" y2="5"/>
    <polyline points="0,0 5,0 5,5 9"/>
    <polygon points="0 0 5 0 5 5"/>
    <path d=""/>
  )svg"));
  const auto paths = filled(document);
  // Ten elements give seven paths: the rect of width 0, the circle of radius 0 and the empty path
  // leave nothing behind, so the indices below skip them.
  ASSERT_EQ(paths.size(), 7U);
  const auto& rect = *paths[0]->segments;
  EXPECT_EQ(rect, (std::vector<PathSegment>{M(0, 0), L(10, 0), L(10, 5), L(0, 5), {SegmentKind::close}}));
  EXPECT_EQ(paths[1]->segments->size(), 1U + 8U + 1U);  // four sides and four corner curves
  EXPECT_EQ(paths[2]->segments->size(), 1U + 4U + 1U);  // a circle: four quarter curves
  // A line has no area, but it still counts as filled and stays in the list.
  EXPECT_EQ(paths[4]->segments->size(), 2U);
  // The odd coordinate 9 at the end has no partner and is dropped; the three pairs before it
  // remain.
  EXPECT_EQ(*paths[5]->segments, (std::vector<PathSegment>{M(0, 0), L(5, 0), L(5, 5)}));
  EXPECT_EQ(paths[6]->segments->back().kind, SegmentKind::close);
}

TEST(SvgDocument, FillFromAttributesStylesAndSheets) {
  const SvgDocument document = parsed(svg(R"svg(
    <style>.hueco { fill: none } #b, path.c { fill: red } g > path { fill: none } @media print { path { fill: none } }</style>
    <style><![CDATA[ .tapado { display: none } ]]></style>
    <path id="a" d="M0 0h1v1z"/>
    <path fill="none" d="M0 0h1v1z"/>
    <path style="fill:none" d="M0 0h1v1z"/>
    <path class="x hueco" d="M0 0h1v1z"/>
    <path class="hueco" id="b" d="M0 0h1v1z"/>
    <path class="hueco" style="fill: blue" d="M0 0h1v1z"/>
    <path fill="url(#degrade)" fill-opacity="0" d="M0 0h1v1z"/>
    <g fill="none"><path d="M0 0h1v1z"/><path fill="inherit" d="M0 0h1v1z"/><path fill="#000" d="M0 0h1v1z"/></g>
    <g style="fill:none"><path class="c" d="M0 0h1v1z"/></g>
    <g class="tapado"><path d="M0 0h1v1z"/></g>
    <path display="none" d="M0 0h1v1z"/>
    <g style="display:none"><path d="M0 0h1v1z"/></g>
  )svg"));
  std::vector<bool> fills;
  for (const auto& path : document.paths) fills.push_back(path.filled);
  // In document order. The id rule beats .hueco, and so does an inline style. The path with
  // fill="#000" stays filled although it sits in a g, which shows that "g > path" is not applied;
  // the @media block is not applied either. A fill opacity of 0 does not count as no fill.
  EXPECT_EQ(fills, (std::vector<bool>{true, false, false, false, true, true, true, false, false, true, true}));
  // Paths under display none are missing from the list altogether, so the six are the true entries
  // above.
  EXPECT_EQ(filled(document).size(), 6U);
}

TEST(SvgDocument, WhatIsNotDrawn) {
  const SvgDocument document = parsed(svg(R"svg(
    <defs><path id="p" d="M0 0h1v1z"/></defs>
    <clipPath><path d="M0 0h1v1z"/></clipPath>
    <mask><path d="M0 0h1v1z"/></mask>
    <pattern><path d="M0 0h1v1z"/></pattern>
    <marker><path d="M0 0h1v1z"/></marker>
    <symbol id="s" viewBox="0 0 10 10"><path d="M0 0h10v10z"/></symbol>
    <text>hola</text>
    <image href="x.png" width="10" height="10"/>
    <foreignObject><path d="M0 0h1v1z"/></foreignObject>
    <a href="#"><path d="M0 0h1v1z"/></a>
  )svg"));
  // The one path is the one inside the link. Counting unfilled paths too makes sure that the
  // others are absent and not merely without fill.
  EXPECT_EQ(all_paths(document), 1U);
}

TEST(SvgDocument, UseSymbolAndNestedViewports) {
  const SvgDocument document = parsed(svg(R"svg(
    <defs><path id="p" d="M0 0h1v1z"/></defs>
    <symbol id="s" viewBox="0 0 10 10"><path d="M1 1h1v1z"/></symbol>
    <use href="#p" x="5" y="6"/>
    <use xlink:href="#p" transform="translate(10 0)" x="1"/>
    <use href="#s" width="20" height="20"/>
    <use href="#nada"/>
    <use href="otro.svg#p"/>
    <svg x="50" y="50" width="20" height="10" viewBox="0 0 2 1"><path d="M1 1h1v1z"/></svg>
    <svg width="0" height="10"><path d="M1 1h1v1z"/></svg>
  )svg"));
  const auto paths = filled(document);
  // The use of an unknown id, the use of another file's element and the svg of width 0 add nothing
  // and raise no error.
  ASSERT_EQ(paths.size(), 4U);
  EXPECT_EQ(mapped(*paths[0], 0, 0), (std::pair<float, float>{5, 6}));
  // The x of a use acts inside its own transform: 1 + 10 = 11.
  EXPECT_EQ(mapped(*paths[1], 0, 0), (std::pair<float, float>{11, 0}));
  // A viewBox of 10 shown at 20 doubles (1, 1); in the nested svg the scale is 10 and the corner
  // (50, 50) is added, giving (60, 60).
  EXPECT_EQ(mapped(*paths[2], 1, 1), (std::pair<float, float>{2, 2}));
  EXPECT_EQ(mapped(*paths[3], 1, 1), (std::pair<float, float>{60, 60}));
  // Copies share the path data.
  EXPECT_EQ(paths[0]->segments, paths[1]->segments);
}

TEST(SvgDocument, SwitchDrawsItsFirstChildWithoutRequiredExtensions) {
  // The shape of drawing programs' files that keep private data beside the
  // plain SVG.
  const SvgDocument document = parsed(svg(R"svg(
    <switch>
      <foreignObject requiredExtensions="http://ns.adobe.com/AdobeIllustrator/10.0/" width="1" height="1"/>
      <g><path d="M0 0h1v1z"/></g>
      <path d="M5 0h1v1z"/>
    </switch>
  )svg"));
  // The group is drawn, and the path after it would count as a second one if the switch went on
  // past its first choice.
  EXPECT_EQ(filled(document).size(), 1U);
}

TEST(SvgDocument, UseCyclesAreSkipped) {
  const SvgDocument document = parsed(svg(R"svg(
    <g id="a"><path d="M0 0h1v1z"/><use href="#b"/></g>
    <g id="b"><path d="M2 0h1v1z"/><use href="#a"/></g>
    <g id="c"><use href="#c"/><path d="M4 0h1v1z"/></g>
    <use href="#d"/><g id="d"><path d="M6 0h1v1z"/></g>
  )svg"));
  // a, b and c give one path each, as their uses lead back to themselves and add nothing. d gives
  // two, one in place and one through the use that stands before it in the text.
  EXPECT_EQ(filled(document).size(), 5U);
}

TEST(SvgDocument, ElementLimits) {
  // Ten uses of ten uses of ... a path: far more elements than the limit.
  std::string body = R"(<defs><path id="l0" d="M0 0h1v1z"/>)";
  for (int level = 1; level <= 8; ++level) {
    body += fmt::format(R"(<g id="l{}">)", level);
    for (int i = 0; i < 10; ++i) body += fmt::format(R"(<use href="#l{}"/>)", level - 1);
    body += "</g>";
  }
  body += R"(</defs><use href="#l8"/>)";
  // Expanded, the last use stands for 10 to the power of 8 paths. The limit must therefore count
  // elements as uses are expanded, and not only those written in the text.
  const auto bomb = parse_svg(svg(body), SvgLimits{20'000, 256u << 20});
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error(), "the maximum number of SVG elements has been reached");

  std::string many;
  for (int i = 0; i < 50; ++i) many += "<g/>";
  EXPECT_EQ(parse_svg(svg(many), SvgLimits{40, 256u << 20}).error(),
            "the maximum number of SVG elements has been reached");
  EXPECT_TRUE(parse_svg(svg(many), SvgLimits{60, 256u << 20}).has_value());

  // Deep nesting is walked without recursion.
  std::string deep;
  // The default limits let this document through, so what is tested here is the depth and not the
  // count.
  for (int i = 0; i < 100000; ++i) deep += "<g>";
  deep += R"(<path d="M0 0h1v1z"/>)";
  for (int i = 0; i < 100000; ++i) deep += "</g>";
  EXPECT_EQ(filled(parsed(svg(deep))).size(), 1U);
}

// Adding 16 to the window bits makes zlib write a gzip header and trailer around the data.
std::string gzip(const std::string& text) { return testing::deflate_raw(text, 16 + MAX_WBITS); }

TEST(SvgDocument, CompressedAndRefusedData) {
  const std::string drawing = svg(R"(<rect width="10" height="10"/>)");
  EXPECT_EQ(filled(parsed(gzip(drawing))).size(), 1U);

  std::string cut = gzip(drawing);
  // Half of the data still starts with the gzip mark, so it is taken as compressed and fails while
  // being unpacked.
  cut.resize(cut.size() / 2);
  EXPECT_EQ(parse_svg(cut).error(), "provided data has a malformed GZip content");
  EXPECT_EQ(parse_svg("\x1F\x8B garbage").error(), "provided data has a malformed GZip content");

  const std::string big = svg(std::string(5000, ' ') + R"(<rect width="10" height="10"/>)");
  // The spaces pack down to far less than 4096 bytes, so the limit has to hold for the unpacked
  // size.
  EXPECT_EQ(parse_svg(gzip(big), SvgLimits{1'000'000, 4096}).error(), "provided data is too large");

  // The byte FF has no place in UTF-8, and C3 needs a continuation byte after it, which "<" is
  // not. The second text shows that the check comes after unpacking.
  EXPECT_EQ(parse_svg("<svg>\xFF</svg>").error(), "provided data has not an UTF-8 encoding");
  EXPECT_EQ(parse_svg(gzip("<svg>\xC3</svg>")).error(), "provided data has not an UTF-8 encoding");

  EXPECT_EQ(parse_svg("hola").error(), "SVG data parsing failed cause syntax error at line 1, column 1");
  // Columns count from 1: two spaces, "<g>" and "</" take seven, and the wrong name starts at 8.
  EXPECT_EQ(parse_svg("<svg>\n  <g></svg>").error(),
            "SVG data parsing failed cause mismatched tag at line 2, column 8");
  EXPECT_EQ(parse_svg("").error(), "SVG data parsing failed cause no element found at line 1, column 1");

  // Another root than svg draws nothing.
  EXPECT_TRUE(filled(parsed("<html><path d='M0 0h1v1z'/></html>")).empty());
}

TEST(SvgDocument, NoOutsideReferencesAreLoaded) {
  const std::string text = R"(<?xml version="1.0"?>
<!DOCTYPE svg [ <!ENTITY lado "10"> <!ENTITY afuera SYSTEM "file:///etc/passwd"> ]>
<svg xmlns="http://www.w3.org/2000/svg"><rect width="&lado;" height="&lado;"/><text>&afuera;</text></svg>)";
  const SvgDocument document = parsed(text);
  ASSERT_EQ(filled(document).size(), 1U);
  // A side of 10 shows that the entity declared in the text was expanded, while the one naming a
  // file does not stop the parse.
  EXPECT_EQ(filled(document)[0]->segments->at(1), L(10, 0));
}

TEST(FlattenPath, SixteenChordsUprightAndClosed) {
  SvgPath path;
  path.segments = std::make_shared<std::vector<PathSegment>>(
      std::vector<PathSegment>{M(0, 0), L(16, 0), C(16, 8, 8, 16, 0, 16), {SegmentKind::close}, M(5, 5), L(6, 6)});
  path.transform = SvgTransform::translate(1, 2);
  const auto contours = flatten_path(path);
  ASSERT_TRUE(contours);
  ASSERT_EQ(contours->size(), 1U);  // the second subpath has two points only
  const Contour& ring = contours->front();
  // Two written points, sixteen from the curve and the first one again to close the ring.
  ASSERT_EQ(ring.size(), 2U + 16U + 1U);
  // y is turned over after the transform: (0, 0) moves to (1, 2) and becomes (1, -2). The curve's
  // end (0, 16) likewise becomes (1, -18).
  EXPECT_EQ(ring[0], (Point{1, -2}));
  EXPECT_EQ(ring[1], (Point{17, -2}));
  EXPECT_EQ(ring[17], (Point{1, -18}));
  EXPECT_EQ(ring.back(), ring.front());

  // 1e30 * 1e10 is beyond the largest float, about 3.4e38; such a path gives no contours instead
  // of points at infinity.
  path.transform = SvgTransform::scale(1e30, 1e30);
  path.segments = std::make_shared<std::vector<PathSegment>>(std::vector<PathSegment>{M(0, 0), L(1e10F, 0), L(0, 1)});
  EXPECT_FALSE(flatten_path(path).has_value());
}

TEST(FlattenPath, NestedCirclesGiveOneHoleWhateverTheirDirection) {
  for (std::string_view second :
       {"M80 50A30 30 0 0 1 20 50A30 30 0 0 1 80 50Z", "M80 50A30 30 0 0 0 20 50A30 30 0 0 0 80 50Z"}) {
    for (std::string_view rule : {"nonzero", "evenodd"}) {
      const SvgDocument document = parsed(svg(
          fmt::format(R"(<path fill-rule="{}" d="M90 50A40 40 0 0 1 10 50A40 40 0 0 1 90 50Z {}"/>)", rule, second)));
      // The hole comes from nesting alone. By SVG's nonzero rule two rings turning the same way
      // would fill the inner one, yet the four combinations must agree.
      const auto contours = flatten_path(*filled(document).at(0));
      ASSERT_TRUE(contours);
      const Shapes shapes = path_shapes(*contours);
      ASSERT_EQ(shapes.size(), 1U) << rule;
      EXPECT_EQ(shapes[0].holes.size(), 1U) << rule;
    }
  }
}

}  // namespace
}  // namespace velko
