#pragma once
// An SVG reader for outlines: SVG bytes (also gzip-compressed) become a tree
// of groups and paths, each path with its fill, its absolute transform and
// its segments in 32-bit floats. Nothing outside the bytes is ever loaded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corporeo/svg_path_data.hpp"

namespace velko {

struct SvgPath {
  bool filled = true;      // any paint counts; only "none" does not
  SvgTransform transform;  // every ancestor's transform and viewport included
  std::shared_ptr<const std::vector<PathSegment>> segments;
};

enum class SvgNodeKind : std::uint8_t { group, path };

// Children are linked, so that walking the tree never recurses.
struct SvgNode {
  SvgNodeKind kind = SvgNodeKind::group;
  std::uint32_t path = 0;  // index into the document's paths
  std::int32_t first_child = -1;
  std::int32_t last_child = -1;
  std::int32_t next_sibling = -1;
};

struct SvgDocument {
  double width = 100;  // the drawing's size in pixels at 96 dots per inch
  double height = 100;
  std::vector<SvgNode> nodes;  // nodes[0] is the root group
  std::vector<SvgPath> paths;
};

struct SvgLimits {
  std::size_t max_elements = 1'000'000;   // after use expansion
  std::size_t max_inflated = 256u << 20;  // bytes of a gzip-compressed drawing
};

// The error texts: "provided data has not an UTF-8 encoding", "provided data
// has a malformed GZip content", "provided data is too large", "the maximum
// number of SVG elements has been reached", "SVG has an invalid size" and
// "SVG data parsing failed cause <expat's text> at line L, column C".
std::expected<SvgDocument, std::string> parse_svg(std::string_view bytes, const SvgLimits& limits = {});

}  // namespace velko
