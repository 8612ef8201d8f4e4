/*
 * Turns the bytes of an SVG file, plain or gzip-compressed, into a list of paths with their full
 * transforms, hung in a tree of nodes. The XML parse first fills a vector of elements linked by
 * index, with -1 for no link. A resolver then collects ids and style sheets, finds the targets of
 * the use references and marks those that form cycles, and only after that walks the tree, since a
 * use or a rule may concern elements anywhere in the document. The walk carries transform, fill
 * state and viewport size down to the shapes, which become path segments.
 */
#include "corporeo/svg_document.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"
#include "common/xml_stream.hpp"
#include "corporeo/stage_clock.hpp"
#include "corporeo/svg_style.hpp"

namespace velko {
namespace {

constexpr std::string_view kTooManyElements = "the maximum number of SVG elements has been reached";

enum class Tag : std::uint8_t {
  svg,
  g,
  a,
  use,
  symbol,
  path,
  rect,
  circle,
  ellipse,
  line,
  polyline,
  polygon,
  style,
  switch_group,
  other,  // not drawn, with everything inside it
};

Tag tag_of(std::string_view name) {
  struct Entry {
    std::string_view name;
    Tag tag;
  };
  static constexpr Entry kTags[] = {
      {"svg", Tag::svg},
      {"g", Tag::g},
      {"a", Tag::a},
      {"use", Tag::use},
      {"symbol", Tag::symbol},
      {"path", Tag::path},
      {"rect", Tag::rect},
      {"circle", Tag::circle},
      {"ellipse", Tag::ellipse},
      {"line", Tag::line},
      {"polyline", Tag::polyline},
      {"polygon", Tag::polygon},
      {"style", Tag::style},
      {"switch", Tag::switch_group},
  };
  for (const auto& entry : kTags) {
    if (entry.name == name) return entry.tag;
  }
  // An unknown name is no error: the walk skips the element with its subtree. A shape inside such
  // an element, as in `defs`, can still be drawn by a use that refers to it directly.
  return Tag::other;
}

enum class Attr : std::uint8_t {
  id,
  class_names,
  style,
  fill,
  display,
  transform,
  d,
  x,
  y,
  width,
  height,
  rx,
  ry,
  cx,
  cy,
  r,
  x1,
  y1,
  x2,
  y2,
  points,
  view_box,
  preserve_aspect_ratio,
  href,
  required_extensions,
};

std::optional<Attr> attr_of(std::string_view name) {
  struct Entry {
    std::string_view name;
    Attr attr;
  };
  static constexpr Entry kAttrs[] = {
      {"id", Attr::id},
      {"class", Attr::class_names},
      {"style", Attr::style},
      {"fill", Attr::fill},
      {"display", Attr::display},
      {"transform", Attr::transform},
      {"d", Attr::d},
      {"x", Attr::x},
      {"y", Attr::y},
      {"width", Attr::width},
      {"height", Attr::height},
      {"rx", Attr::rx},
      {"ry", Attr::ry},
      {"cx", Attr::cx},
      {"cy", Attr::cy},
      {"r", Attr::r},
      {"x1", Attr::x1},
      {"y1", Attr::y1},
      {"x2", Attr::x2},
      {"y2", Attr::y2},
      {"points", Attr::points},
      {"viewBox", Attr::view_box},
      {"preserveAspectRatio", Attr::preserve_aspect_ratio},
      {"href", Attr::href},
      {"requiredExtensions", Attr::required_extensions},
  };
  for (const auto& entry : kAttrs) {
    if (entry.name == name) return entry.attr;
  }
  return std::nullopt;
}

// The links are indices into the builder's vector, so they survive its growth. Siblings are linked
// both ways because the walk pushes children onto a stack from last to first, while a switch looks
// at them from first to last.
struct Element {
  Tag tag = Tag::other;
  std::string name;
  std::vector<std::pair<Attr, std::string>> attributes;
  std::int32_t parent = -1;
  std::int32_t first_child = -1;
  std::int32_t last_child = -1;
  std::int32_t prev_sibling = -1;
  std::int32_t next_sibling = -1;
  std::string text;  // the sheet of a style element

  // Gives a pointer into this element, or null when the attribute is absent; it must not be kept
  // across a change to the list or a move of the element.
  const std::string* attribute(Attr wanted) const {
    for (const auto& [attr, value] : attributes) {
      if (attr == wanted) return &value;
    }
    return nullptr;
  }
};

// The XML elements as a linked tree, only the attributes an outline reads.
class TreeBuilder final : public XmlHandler {
 public:
  explicit TreeBuilder(std::size_t max_elements) : max_elements_(max_elements) {}

  void start(std::string_view name, const char** attributes) override {
    // Tested before the element is added, so a document of exactly `max_elements_` elements is
    // still accepted.
    if (elements_.size() >= max_elements_) {
      too_many_ = true;
      stopped = true;
      return;
    }
    Element element;
    element.tag = tag_of(name);
    element.name = std::string(name);
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
      const auto attr = attr_of(xml_local_name(attributes[i]));
      // Only the local name is looked up, so two attributes can map to the same Attr; the first
      // one is kept and later ones are dropped.
      if (!attr || element.attribute(*attr)) continue;
      element.attributes.emplace_back(*attr, attributes[i + 1]);
    }
    const auto index = static_cast<std::int32_t>(elements_.size());
    if (!open_.empty()) {
      element.parent = open_.back();
      // The links of the parent and the previous sibling are set before the new element is pushed:
      // push_back may reallocate the vector, after which `parent` would dangle.
      Element& parent = elements_[static_cast<std::size_t>(open_.back())];
      element.prev_sibling = parent.last_child;
      if (parent.last_child >= 0) {
        elements_[static_cast<std::size_t>(parent.last_child)].next_sibling = index;
      } else {
        parent.first_child = index;
      }
      parent.last_child = index;
    }
    elements_.push_back(std::move(element));
    open_.push_back(index);
  }
  void end(std::string_view) override {
    if (!open_.empty()) open_.pop_back();
  }
  void text(std::string_view data) override {
    if (!open_.empty()) {
      Element& element = elements_[static_cast<std::size_t>(open_.back())];
      // Character data may arrive in several pieces, hence the append. Text outside a style
      // element is dropped, as the outline has no use for it.
      if (element.tag == Tag::style) element.text.append(data);
    }
  }

  bool too_many() const { return too_many_; }
  std::vector<Element>& elements() { return elements_; }

 private:
  std::size_t max_elements_;
  std::vector<Element> elements_;
  std::vector<std::int32_t> open_;
  bool too_many_ = false;
};

// Inflates in steps of 64 KiB until zlib reports the end of the stream. Damaged or truncated input
// and output longer than `limit` give an error text; bytes after the first gzip member are not
// read.
std::expected<std::string, std::string> inflate_gzip(std::string_view bytes, std::size_t limit) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
    return std::unexpected("provided data has a malformed GZip content");
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  // zlib counts its input in a uInt, which can be narrower than size_t, so the bytes are handed
  // over in portions of at most 1 GiB; `fed` is how many it has been given so far.
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
  std::size_t fed = stream.avail_in;
  int status = Z_OK;
  char buffer[1 << 16];
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0 && fed < bytes.size()) {
      const std::size_t more = std::min<std::size_t>(bytes.size() - fed, 1u << 30);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      stream.avail_in = static_cast<uInt>(more);
      fed += more;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (status != Z_OK && status != Z_STREAM_END) break;
    // Checked before the append, so `out` never grows past the limit. This return leaves the loop
    // early and must release the zlib state itself.
    if (out.size() + produced > limit) {
      inflateEnd(&stream);
      return std::unexpected("provided data is too large");
    }
    out.append(buffer, produced);
    // All input is used and nothing more came out, so the stream was cut short. The status is
    // still Z_OK here, which the test after the loop turns into an error.
    if (status == Z_OK && produced == 0 && stream.avail_in == 0 && fed >= bytes.size()) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::unexpected("provided data has a malformed GZip content");
  return out;
}

struct ViewBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

std::optional<ViewBox> parse_view_box(const std::string* text) {
  if (!text) return std::nullopt;
  bool complete = false;
  const auto numbers = parse_number_list(*text, &complete);
  // Written as !(x > 0) so that NaN is refused along with zero and negative sizes;
  // view_box_transform divides by both.
  if (!complete || numbers.size() != 4 || !(numbers[2] > 0) || !(numbers[3] > 0)) return std::nullopt;
  return ViewBox{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// The viewBox mapped onto a viewport of width w and height h as
// preserveAspectRatio asks (xMidYMid meet when it says nothing).
SvgTransform view_box_transform(const ViewBox& box, const std::string* aspect, double w, double h) {
  std::string_view text = aspect ? std::string_view(*aspect) : std::string_view();
  const auto words = [&] {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
      const std::size_t start = i;
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') ++i;
      if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
  }();
  std::size_t at = 0;
  if (at < words.size() && words[at] == "defer") ++at;
  // Missing words leave the defaults: centred on both axes and fitted inside. The optional second
  // word matters only when it is `slice`.
  std::string_view align = at < words.size() ? words[at++] : "xMidYMid";
  const bool slice = at < words.size() && words[at] == "slice";
  const double sx = w / box.width;
  const double sy = h / box.height;
  // Each axis gets its own scale here. The right-hand transform applies first, so the box's corner
  // moves to the origin before it is scaled.
  if (align == "none") return SvgTransform::scale(sx, sy) * SvgTransform::translate(-box.x, -box.y);
  // The eight characters are read by position: in "xMidYMax", characters 1 to 3 give "Mid" and 5
  // to 7 give "Max". A word of another length counts as centred.
  if (align.size() != 8) align = "xMidYMid";
  // A box of 100 by 50 in a viewport of 200 by 200 has sx = 2 and sy = 4. Meet takes 2, leaving
  // 100 of free height, and YMid shifts by 50. Slice takes 4, the free width is 200 - 400 = -200,
  // and xMid shifts by -100, so both sides overflow equally.
  const double s = slice ? std::max(sx, sy) : std::min(sx, sy);
  const auto place = [](std::string_view part, double free) {
    if (part == "Min") return 0.0;
    if (part == "Max") return free;
    return free / 2;
  };
  const double tx = place(align.substr(1, 3), w - box.width * s);
  const double ty = place(align.substr(5, 3), h - box.height * s);
  return SvgTransform::translate(tx - box.x * s, ty - box.y * s) * SvgTransform::scale(s, s);
}

bool is_none(std::string_view value) { return ascii_lower(value) == "none"; }

// Tarjan's strongly connected components over the elements, with the tree
// edges and the use references, walked with a stack of our own: a use whose
// reference closes a cycle would expand forever and is skipped.
std::vector<bool> cyclic_uses(const std::vector<Element>& elements, const std::vector<std::int32_t>& targets) {
  const std::size_t n = elements.size();
  // `index` is the order of first visit, -1 until then; `low` is the smallest index known to be
  // reachable among the elements still on the stack; `component` is set once a component is
  // complete.
  std::vector<std::int32_t> index(n, -1);
  std::vector<std::int32_t> low(n, 0);
  std::vector<std::int32_t> component(n, -1);
  std::vector<bool> on_stack(n, false);
  std::vector<std::int32_t> stack;
  // One pending call of the depth-first search, kept on the heap so that deeply nested elements
  // cannot exhaust the call stack.
  struct Visit {
    std::int32_t node;
    std::int32_t next_child;  // the child to look at next
    bool reference_done;
  };
  std::vector<Visit> calls;
  std::int32_t counter = 0;
  std::int32_t components = 0;
  for (std::size_t root = 0; root < n; ++root) {
    if (index[root] >= 0) continue;
    calls.push_back({static_cast<std::int32_t>(root), elements[root].first_child, false});
    index[root] = low[root] = counter++;
    stack.push_back(static_cast<std::int32_t>(root));
    on_stack[root] = true;
    while (!calls.empty()) {
      Visit& visit = calls.back();
      const auto v = static_cast<std::size_t>(visit.node);
      std::int32_t w = -1;
      // Each turn takes one successor: the children in order, then the reference, if there is one.
      // `visit` refers into `calls`, so it must not be used after the push below, and the
      // `continue` sees to that.
      if (visit.next_child >= 0) {
        w = visit.next_child;
        visit.next_child = elements[static_cast<std::size_t>(w)].next_sibling;
      } else if (!visit.reference_done) {
        visit.reference_done = true;
        w = targets[v];
      }
      if (w >= 0) {
        const auto wi = static_cast<std::size_t>(w);
        if (index[wi] < 0) {
          index[wi] = low[wi] = counter++;
          stack.push_back(w);
          on_stack[wi] = true;
          calls.push_back({w, elements[wi].first_child, false});
        } else if (on_stack[wi]) {
          low[v] = std::min(low[v], index[wi]);
        }
        continue;
      }
      if (visit.next_child < 0 && visit.reference_done) {
        // Nothing below v was reached on the stack, so v and all above it form one component. If
        // group 0 holds use 1, which refers to 0, low[1] becomes 0, only the group meets this
        // test, and both are popped as one component.
        if (low[v] == index[v]) {
          std::int32_t member = -1;
          do {
            member = stack.back();
            stack.pop_back();
            on_stack[static_cast<std::size_t>(member)] = false;
            component[static_cast<std::size_t>(member)] = components;
          } while (member != visit.node);
          ++components;
        }
        calls.pop_back();
        if (!calls.empty()) {
          const auto parent = static_cast<std::size_t>(calls.back().node);
          // What the finished element could reach, the element that led to it can reach too.
          low[parent] = std::min(low[parent], low[v]);
        }
      }
    }
  }
  std::vector<bool> cyclic(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t target = targets[i];
    // Target and use in one component means that the target leads back to the use. This also
    // covers a use that refers to itself.
    if (target >= 0 && component[i] == component[static_cast<std::size_t>(target)]) cyclic[i] = true;
  }
  return cyclic;
}

// Builds the document from the parsed elements, for one call of `run`. It borrows the elements and
// the limits, and the keys of `ids_` are views into the elements' strings, so the vector must
// outlive the object and stay unchanged.
class Resolver {
 public:
  Resolver(std::vector<Element>& elements, const SvgLimits& limits) : elements_(elements), limits_(limits) {}

  std::expected<SvgDocument, std::string> run() {
    SvgDocument document;
    // Node 0 must exist before the walk, which hangs the root svg under it. A document whose root
    // is not an svg element is no error and yields this single node.
    document.nodes.push_back(SvgNode{});
    if (elements_.empty() || elements_[0].tag != Tag::svg) return document;
    index_ids();
    // All sheets are read before any element is styled, so a style element also applies to what
    // comes before it.
    for (const auto& element : elements_) {
      if (element.tag == Tag::style && !element.text.empty()) sheet_.add(element.text);
    }
    targets_.assign(elements_.size(), -1);
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      if (elements_[i].tag == Tag::use) targets_[i] = reference(elements_[i]);
    }
    cyclic_ = cyclic_uses(elements_, targets_);

    const Element& root = elements_[0];
    const auto view_box = parse_view_box(root.attribute(Attr::view_box));
    // A missing or unreadable length falls back to the viewBox's size, or to 100 without a
    // viewBox; the same number is the reference for a relative length. A length that can be read
    // but is not positive and finite gives none, which fails the whole document.
    const auto size = [&](Attr attr, double from_box) -> std::optional<double> {
      const std::string* text = root.attribute(attr);
      const auto length = text ? parse_length(*text) : std::nullopt;
      if (!length) return view_box ? from_box : 100.0;
      const double value = length_in_pixels(*length, view_box ? from_box : 100.0);
      if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
      return value;
    };
    const auto width = size(Attr::width, view_box ? view_box->width : 0);
    const auto height = size(Attr::height, view_box ? view_box->height : 0);
    if (!width || !height) return std::unexpected("SVG has an invalid size");
    document.width = *width;
    document.height = *height;
    SvgTransform ctm;
    // The size that relative lengths inside the root are measured against: the viewport's, or the
    // viewBox's once its units are the ones in force.
    double vw = *width;
    double vh = *height;
    if (view_box) {
      ctm = view_box_transform(*view_box, root.attribute(Attr::preserve_aspect_ratio), *width, *height);
      vw = view_box->width;
      vh = view_box->height;
    }
    // The walk and add_node write through this pointer, which refers to a local variable and is
    // valid only until `run` returns.
    document_ = &document;
    if (!walk(ctm, vw, vh)) return std::unexpected(std::string(kTooManyElements));
    return document;
  }

 private:
  // An element waiting to be drawn, with what it takes over from above. `ctm` does not yet include
  // the element's own transform, and `parent_node` is the output node that its own node goes
  // under.
  struct Frame {
    std::int32_t element;
    std::int32_t parent_node;
    SvgTransform ctm;
    bool filled;
    double vw;
    double vh;
    std::int32_t use = -1;  // the use that instantiates this element
  };

  std::vector<Element>& elements_;
  const SvgLimits& limits_;
  StyleSheet sheet_;
  std::unordered_map<std::string_view, std::int32_t> ids_;
  std::vector<std::int32_t> targets_;
  std::vector<bool> cyclic_;
  // Keyed by element index; an entry is filled the first time the path is drawn.
  std::unordered_map<std::int32_t, std::shared_ptr<const std::vector<PathSegment>>> path_cache_;
  SvgDocument* document_ = nullptr;
  std::size_t count_ = 0;

  void index_ids() {
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      // emplace leaves an existing entry alone, so of several elements with the same id the first
      // in the document is the one referred to.
      if (const std::string* id = elements_[i].attribute(Attr::id)) ids_.emplace(*id, static_cast<std::int32_t>(i));
    }
  }

  // Only references into the same document ("#name") are followed.
  std::int32_t reference(const Element& use) const {
    const std::string* href = use.attribute(Attr::href);
    if (!href) return -1;
    std::string_view text = *href;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
      text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
    if (!text.starts_with('#')) return -1;
    const auto it = ids_.find(text.substr(1));
    return it == ids_.end() ? -1 : it->second;
  }

  // Both an absent and an unreadable attribute give `fallback`; `reference` is the size a relative
  // length is taken of.
  double length(const Element& element, Attr attr, double reference, double fallback) const {
    const std::string* text = element.attribute(attr);
    if (!text) return fallback;
    const auto parsed = parse_length(*text);
    return parsed ? length_in_pixels(*parsed, reference) : fallback;
  }

  // Gathers what a selector can match on (name, id and classes) and passes it with the
  // presentation attribute and the inline declarations to the sheet, which settles which value
  // counts.
  std::optional<std::string> style_value(const Element& element, StyleProperty property, Attr attr,
                                         const std::vector<StyleDeclaration>& inline_style) const {
    const std::string* id = element.attribute(Attr::id);
    const std::string* classes = element.attribute(Attr::class_names);
    const StyleSubject subject{element.name, id ? std::string_view(*id) : std::string_view(),
                               classes ? std::string_view(*classes) : std::string_view()};
    const std::string* presentation = element.attribute(attr);
    return sheet_.value(property, subject, presentation ? std::optional<std::string_view>(*presentation) : std::nullopt,
                        inline_style);
  }

  std::int32_t add_node(std::int32_t parent, SvgNode node) {
    auto& nodes = document_->nodes;
    const auto index = static_cast<std::int32_t>(nodes.size());
    nodes.push_back(node);
    // Looked up only after the push_back, which may move the nodes. The parent must already be in
    // the list.
    SvgNode& owner = nodes[static_cast<std::size_t>(parent)];
    if (owner.last_child >= 0) {
      nodes[static_cast<std::size_t>(owner.last_child)].next_sibling = index;
    } else {
      owner.first_child = index;
    }
    owner.last_child = index;
    return index;
  }

  void push_children(std::vector<Frame>& stack, const Element& element, const Frame& frame) {
    // Pushed from last to first, so that the stack hands them out in document order and the paths
    // keep their painting order. `use` stays -1 in these frames, so a symbol met as an ordinary
    // child is not drawn.
    for (std::int32_t child = element.last_child; child >= 0;
         child = elements_[static_cast<std::size_t>(child)].prev_sibling) {
      stack.push_back(Frame{child, frame.parent_node, frame.ctm, frame.filled, frame.vw, frame.vh});
    }
  }

  // Goes through the tree depth first with a stack of its own, entering the target of a use as if
  // it were its child. False means only that the element limit was passed; the document is then
  // incomplete.
  bool walk(const SvgTransform& root_ctm, double vw, double vh) {
    std::vector<Frame> stack;
    stack.push_back(Frame{0, 0, root_ctm, true, vw, vh});
    bool root = true;
    while (!stack.empty()) {
      // A copy, because the pushes below may reallocate the stack. Changes made to it are what the
      // children inherit.
      Frame frame = stack.back();
      stack.pop_back();
      const Element& element = elements_[static_cast<std::size_t>(frame.element)];
      if (element.tag == Tag::other || element.tag == Tag::style) continue;
      if (element.tag == Tag::symbol && frame.use < 0) continue;

      std::vector<StyleDeclaration> inline_style;
      if (const std::string* style = element.attribute(Attr::style)) inline_style = parse_declarations(*style);
      const auto display = style_value(element, StyleProperty::display, Attr::display, inline_style);
      // Nothing is pushed, so the whole subtree disappears, and it does not count towards the
      // limit.
      if (display && is_none(*display)) continue;
      const auto fill = style_value(element, StyleProperty::fill, Attr::fill, inline_style);
      // Only whether there is a fill matters here, not its colour. Without a value, or with
      // `inherit`, the state from above stays, while a colour inside a group with fill none turns
      // filling on again.
      if (fill) {
        if (is_none(*fill)) {
          frame.filled = false;
        } else if (ascii_lower(*fill) != "inherit") {
          frame.filled = true;
        }
      }
      SvgTransform local;
      if (const std::string* transform = element.attribute(Attr::transform)) {
        local = parse_transform_list(*transform).value_or(SvgTransform{});
      }

      // Counts elements as drawn, copies included, which the parser's limit cannot bound: a group
      // of 10 uses of a group of 10 uses of one path draws the path 100 times from fewer than 30
      // elements.
      if (++count_ > limits_.max_elements) return false;
      const bool is_root = root;
      root = false;
      switch (element.tag) {
        case Tag::svg:
        case Tag::symbol: {
          // `run` has already worked the root's size and viewBox into the first frame, so they
          // must not be applied again by enter_viewport.
          if (is_root) {
            frame.parent_node = add_node(0, SvgNode{});
            push_children(stack, element, frame);
            break;
          }
          // False means a viewport without area: neither the element nor its children leave
          // anything in the output.
          if (!enter_viewport(element, frame, local)) break;
          frame.parent_node = add_node(frame.parent_node, SvgNode{});
          push_children(stack, element, frame);
          break;
        }
        case Tag::g:
        case Tag::a:
          frame.ctm = frame.ctm * local;
          frame.parent_node = add_node(frame.parent_node, SvgNode{});
          push_children(stack, element, frame);
          break;
        case Tag::switch_group: {
          // Only the first child whose conditions hold is drawn; no
          // extension is supported, so a child that requires one is passed
          // over (as drawing programs' private data is).
          frame.ctm = frame.ctm * local;
          frame.parent_node = add_node(frame.parent_node, SvgNode{});
          for (std::int32_t child = element.first_child; child >= 0;
               child = elements_[static_cast<std::size_t>(child)].next_sibling) {
            if (elements_[static_cast<std::size_t>(child)].attribute(Attr::required_extensions)) continue;
            stack.push_back(Frame{child, frame.parent_node, frame.ctm, frame.filled, frame.vw, frame.vh});
            break;
          }
          break;
        }
        case Tag::use: {
          const std::int32_t target = targets_[static_cast<std::size_t>(frame.element)];
          if (target < 0 || cyclic_[static_cast<std::size_t>(frame.element)]) break;
          const double x = length(element, Attr::x, frame.vw, 0);
          const double y = length(element, Attr::y, frame.vh, 0);
          // The shift stands to the right of the use's own transform, so x and y are measured in
          // the transformed coordinates: under scale(2), x = 10 moves the copy by 20.
          frame.ctm = frame.ctm * local * SvgTransform::translate(x, y);
          frame.parent_node = add_node(frame.parent_node, SvgNode{});
          // The last field names the use; it lets a symbol be drawn and gives enter_viewport the
          // element whose width and height come first.
          stack.push_back(Frame{target, frame.parent_node, frame.ctm, frame.filled, frame.vw, frame.vh, frame.element});
          break;
        }
        default: {
          auto segments = shape_segments(frame.element, element, frame.vw, frame.vh);
          // A shape without segments, such as a rect of no width, gets neither a path nor a node.
          if (!segments || segments->empty()) break;
          SvgPath path;
          path.filled = frame.filled;
          path.transform = frame.ctm * local;
          path.segments = std::move(segments);
          SvgNode node;
          node.kind = SvgNodeKind::path;
          // Taken before the push, when the size is the index the new path will have.
          node.path = static_cast<std::uint32_t>(document_->paths.size());
          document_->paths.push_back(std::move(path));
          add_node(frame.parent_node, node);
          break;
        }
      }
    }
    return true;
  }

  // A nested svg, or a symbol drawn by a use: its viewport at x, y of the
  // size given (by the use when it gives one), its viewBox mapped onto it.
  bool enter_viewport(const Element& element, Frame& frame, const SvgTransform& local) {
    const Element* use = frame.use >= 0 ? &elements_[static_cast<std::size_t>(frame.use)] : nullptr;
    // A symbol's own x and y are not read. The x and y of the use are already part of `frame.ctm`.
    const double x = element.tag == Tag::svg ? length(element, Attr::x, frame.vw, 0) : 0;
    const double y = element.tag == Tag::svg ? length(element, Attr::y, frame.vh, 0) : 0;
    // The use's width or height wins over the element's own. With neither given, the viewport
    // fills the surrounding one, because the fallback equals the reference.
    const auto size = [&](Attr attr, double reference) {
      if (use && use->attribute(attr)) return length(*use, attr, reference, reference);
      return length(element, attr, reference, reference);
    };
    const double w = size(Attr::width, frame.vw);
    const double h = size(Attr::height, frame.vh);
    if (!(w > 0) || !(h > 0)) return false;
    SvgTransform ctm = frame.ctm * local * SvgTransform::translate(x, y);
    frame.vw = w;
    frame.vh = h;
    // Inside the viewBox its own units hold, so the reference size changes with it: in a viewport
    // 200 wide with a viewBox 100 wide, a child's width of 50% is 50 units, drawn as 100.
    if (const auto box = parse_view_box(element.attribute(Attr::view_box))) {
      ctm = ctm * view_box_transform(*box, element.attribute(Attr::preserve_aspect_ratio), w, h);
      frame.vw = box->width;
      frame.vh = box->height;
    }
    frame.ctm = ctm;
    return true;
  }

  // Gives the outline in the element's own coordinates, before its transform. The result is never
  // null; a shape with missing or unusable measures gives an empty list.
  std::shared_ptr<const std::vector<PathSegment>> shape_segments(std::int32_t index, const Element& element, double vw,
                                                                 double vh) {
    if (element.tag == Tag::path) {
      // The data of a path does not depend on where it is drawn, so copies
      // made by use share it.
      auto& cached = path_cache_[index];
      if (!cached) {
        auto segments = std::make_shared<std::vector<PathSegment>>();
        if (const std::string* d = element.attribute(Attr::d)) parse_path_data(*d, *segments);
        cached = std::move(segments);
      }
      return cached;
    }
    auto out = std::make_shared<std::vector<PathSegment>>();
    // The reference for a length that belongs to neither axis, here the circle's radius. It equals
    // the side for a square viewport, and is about 353.6 for one of 300 by 400.
    const double diagonal = std::sqrt((vw * vw + vh * vh) / 2);
    const auto move = [&](double x, double y) {
      // The four zeros fill the control point fields, which a move or a line does not use.
      // Coordinates are computed in double and narrowed to float only here.
      out->push_back({SegmentKind::move, 0, 0, 0, 0, static_cast<float>(x), static_cast<float>(y)});
    };
    const auto line = [&](double x, double y) {
      out->push_back({SegmentKind::line, 0, 0, 0, 0, static_cast<float>(x), static_cast<float>(y)});
    };
    const auto close = [&] { out->push_back({SegmentKind::close}); };
    // Runs from the rightmost point in four quarter arcs, through (cx, cy + ry) first. A full turn
    // has to be split, since an SVG arc whose ends coincide draws nothing.
    const auto ellipse = [&](double cx, double cy, double rx, double ry) {
      move(cx + rx, cy);
      append_arc(*out, cx + rx, cy, rx, ry, 0, false, true, cx, cy + ry);
      append_arc(*out, cx, cy + ry, rx, ry, 0, false, true, cx - rx, cy);
      append_arc(*out, cx - rx, cy, rx, ry, 0, false, true, cx, cy - ry);
      append_arc(*out, cx, cy - ry, rx, ry, 0, false, true, cx + rx, cy);
      close();
    };
    switch (element.tag) {
      case Tag::rect: {
        const double x = length(element, Attr::x, vw, 0);
        const double y = length(element, Attr::y, vh, 0);
        const double w = length(element, Attr::width, vw, 0);
        const double h = length(element, Attr::height, vh, 0);
        if (!(w > 0) || !(h > 0)) break;
        // -1 marks a radius that is not given, and a negative one in the file is treated alike.
        // With both missing the corners are square; with one missing it takes the other's value.
        double rx = length(element, Attr::rx, vw, -1);
        double ry = length(element, Attr::ry, vh, -1);
        if (rx < 0 && ry < 0) rx = ry = 0;
        if (rx < 0) rx = ry;
        if (ry < 0) ry = rx;
        // Clamped after the copying, and each axis by itself: rx = 30 alone on a rect of 40 by 100
        // gives ry = 30 as well, then rx becomes 20 while ry stays 30.
        rx = std::min(rx, w / 2);
        ry = std::min(ry, h / 2);
        // The outline starts just after the top left corner and alternates edges and corner arcs
        // in the direction of the plain rectangle below. If either radius is 0 there is no arc to
        // draw, so the corners are square.
        if (rx > 0 && ry > 0) {
          move(x + rx, y);
          line(x + w - rx, y);
          append_arc(*out, x + w - rx, y, rx, ry, 0, false, true, x + w, y + ry);
          line(x + w, y + h - ry);
          append_arc(*out, x + w, y + h - ry, rx, ry, 0, false, true, x + w - rx, y + h);
          line(x + rx, y + h);
          append_arc(*out, x + rx, y + h, rx, ry, 0, false, true, x, y + h - ry);
          line(x, y + ry);
          append_arc(*out, x, y + ry, rx, ry, 0, false, true, x + rx, y);
        } else {
          move(x, y);
          line(x + w, y);
          line(x + w, y + h);
          line(x, y + h);
        }
        close();
        break;
      }
      case Tag::circle: {
        const double r = length(element, Attr::r, diagonal, 0);
        if (r > 0) ellipse(length(element, Attr::cx, vw, 0), length(element, Attr::cy, vh, 0), r, r);
        break;
      }
      case Tag::ellipse: {
        double rx = length(element, Attr::rx, vw, -1);
        double ry = length(element, Attr::ry, vh, -1);
        // With both radii missing they stay at -1 and the test below draws nothing.
        if (rx < 0) rx = ry;
        if (ry < 0) ry = rx;
        if (rx > 0 && ry > 0) ellipse(length(element, Attr::cx, vw, 0), length(element, Attr::cy, vh, 0), rx, ry);
        break;
      }
      case Tag::line:
        move(length(element, Attr::x1, vw, 0), length(element, Attr::y1, vh, 0));
        line(length(element, Attr::x2, vw, 0), length(element, Attr::y2, vh, 0));
        break;
      case Tag::polyline:
      case Tag::polygon: {
        const std::string* text = element.attribute(Attr::points);
        if (!text) break;
        const auto numbers = parse_number_list(*text);
        // Two points are the least that is drawn. In the loop below a last number without a
        // partner is ignored, so "0 0 5 0 5" gives the points (0, 0) and (5, 0).
        if (numbers.size() < 4) break;
        move(numbers[0], numbers[1]);
        for (std::size_t i = 2; i + 1 < numbers.size(); i += 2) line(numbers[i], numbers[i + 1]);
        if (element.tag == Tag::polygon) close();
        break;
      }
      default:
        break;
    }
    return out;
  }
};

}  // namespace

std::expected<SvgDocument, std::string> parse_svg(std::string_view bytes, const SvgLimits& limits) {
  const StageTimer timer(Stage::svg);
  std::string inflated;
  // The two bytes that open a gzip stream. 0x8B cannot follow 0x1F in valid UTF-8, so no plain
  // document is taken for a compressed one.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
      static_cast<unsigned char>(bytes[1]) == 0x8B) {
    auto data = inflate_gzip(bytes, limits.max_inflated);
    if (!data) return std::unexpected(std::move(data.error()));
    inflated = std::move(*data);
    // From here on `bytes` views `inflated`, which is declared outside this block so that it lives
    // through the parse.
    bytes = inflated;
  }
  if (!is_valid_utf8(bytes)) return std::unexpected("provided data has not an UTF-8 encoding");
  TreeBuilder builder(limits.max_elements);
  auto parsed = parse_xml_document(bytes, builder);
  // Asked before the parse result, because a parse stopped by the limit may also come back as a
  // failure, and the limit is the reason to report.
  if (builder.too_many()) return std::unexpected(std::string(kTooManyElements));
  if (!parsed) {
    const XmlFault& fault = parsed.error();
    return std::unexpected(
        fmt::format("SVG data parsing failed cause {} at line {}, column {}", fault.message, fault.line, fault.column));
  }
  return Resolver(builder.elements(), limits).run();
}

}  // namespace velko
