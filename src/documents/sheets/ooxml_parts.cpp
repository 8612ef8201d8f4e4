/*
 * Finds where a workbook's pieces lie inside an Office Open XML package. The path runs from the
 * package's root relationships to the main part, from there to the sheet list, and through the
 * main part's own relationships to the shared strings, the styles and each sheet. Where a
 * relationship is absent, a conventional name beside the main part stands in. PackageWorkbook
 * keeps the opened package and the resolved parts, and its sheet lookups answer from those, so
 * open_package has to succeed first.
 */
#include "documents/sheets/ooxml_parts.hpp"

#include <fmt/format.h>
#include "common/text.hpp"

#include <map>

#include "documents/sheets/xml_stream.hpp"

namespace velko {
namespace {

struct Relationship {
  std::string type;
  std::string target;
};

class RelationshipsHandler final : public XmlHandler {
 public:
  std::map<std::string, Relationship> by_id;
  void start(std::string_view name, const char** attributes) override {
    if (name != "Relationship") return;
    const char* id = xml_attribute(attributes, "Id");
    const char* type = xml_attribute(attributes, "Type");
    const char* target = xml_attribute(attributes, "Target");
    // An entry without an id or target is dropped; of two with the same id the later one wins.
    if (id && target) by_id[id] = {type ? type : "", target};
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

class WorkbookHandler final : public XmlHandler {
 public:
  // Fills the caller's parts directly, so they must outlive the handler.
  explicit WorkbookHandler(WorkbookParts& parts) : parts_(parts) {}
  void start(std::string_view name, const char** attributes) override {
    if (name == "workbookPr") {
      const char* flag = xml_attribute(attributes, "date1904");
      parts_.date1904 = flag && (std::string_view(flag) == "1" || std::string_view(flag) == "true");
    } else if (name == "sheet") {
      const char* sheet_name = xml_attribute(attributes, "name");
      const char* id = xml_attribute(attributes, "id");
      // The part's name stays empty until read_workbook_parts resolves it. Sheets keep their
      // document order, which the fallback names count on.
      parts_.sheets.push_back({sheet_name ? sheet_name : "", id ? id : "", ""});
    }
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}

 private:
  WorkbookParts& parts_;
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A relationship target relative to the folder of its source part.
std::string resolve_target(std::string_view source_part, std::string_view target) {
  // A leading slash means the package root, and part names are kept without it.
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  std::vector<std::string> pieces;
  const auto slash = source_part.rfind('/');
  std::string joined = slash == std::string_view::npos
                           ? std::string(target)
                           : std::string(source_part.substr(0, slash + 1)) + std::string(target);
  std::size_t start = 0;
  // Folds the path piece by piece: "../docs/a.xml" seen from "xl/workbook.xml" is joined to
  // "xl/../docs/a.xml" and ends as "docs/a.xml". Empty and "." pieces vanish.
  while (start <= joined.size()) {
    auto end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    const std::string piece = joined.substr(start, end - start);
    if (piece == "..") {
      // A ".." with no folder left to leave is ignored, so the result never climbs above the root.
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

std::map<std::string, Relationship> read_relationships(const Package& package, std::string_view part) {
  const auto slash = part.rfind('/');
  const std::string folder = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  const std::string file = std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
  RelationshipsHandler handler;
  // "xl/workbook.xml" has its relationships in "xl/_rels/workbook.xml.rels"; the empty part name
  // gives "_rels/.rels", those of the package itself.
  const std::string rels = folder + "_rels/" + file + ".rels";
  // A missing or damaged relationships part is no error: whatever was read is returned, and the
  // callers fall back on default names.
  if (package.contains(rels)) (void)parse_package_xml(package, rels, handler);
  return handler.by_id;
}

}  // namespace

std::expected<WorkbookParts, std::string> read_workbook_parts(const Package& package, std::string_view default_part) {
  std::string main_part;
  for (const auto& [id, relationship] : read_relationships(package, "")) {
    // Only the end of the type is compared, because the transitional and strict forms of the
    // format use different URI prefixes.
    if (ends_with(relationship.type, "/officeDocument")) {
      main_part = resolve_target("", relationship.target);
      break;
    }
  }
  if (main_part.empty() || !package.contains(main_part)) main_part = default_part;
  if (!package.contains(main_part)) return std::unexpected(missing_part_text(main_part));

  WorkbookParts parts;
  // A ".bin" main part holds binary records instead of XML; both branches fill the same parts.
  if (ends_with(main_part, ".bin")) {
    auto bytes = package.read(main_part);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto read = read_binary_workbook(*bytes, parts); !read) return std::unexpected(read.error());
  } else {
    WorkbookHandler handler(parts);
    if (auto parsed = parse_package_xml(package, main_part, handler); !parsed) {
      return std::unexpected(parsed.error());
    }
  }
  const auto relationships = read_relationships(package, main_part);
  for (const auto& [id, relationship] : relationships) {
    if (ends_with(relationship.type, "/sharedStrings")) {
      parts.shared_strings = resolve_target(main_part, relationship.target);
    } else if (ends_with(relationship.type, "/styles")) {
      parts.styles = resolve_target(main_part, relationship.target);
    }
  }
  // Without a slash, rfind gives npos and adding 1 wraps to 0, so the folder is empty.
  const std::string folder = main_part.substr(0, main_part.rfind('/') + 1);
  const std::string extension = ends_with(main_part, ".bin") ? ".bin" : ".xml";
  if (parts.shared_strings.empty()) parts.shared_strings = folder + "sharedStrings" + extension;
  if (parts.styles.empty()) parts.styles = folder + "styles" + extension;
  for (std::size_t i = 0; i < parts.sheets.size(); ++i) {
    auto& sheet = parts.sheets[i];
    const auto found = relationships.find(sheet.relationship_id);
    // A sheet whose relationship is not found is named by its position, counted from 1: the third
    // beside "xl/workbook.xml" becomes "xl/worksheets/sheet3.xml". Whether that part exists is not
    // checked here.
    sheet.part = found != relationships.end() ? resolve_target(main_part, found->second.target)
                                              : folder + "worksheets/sheet" + std::to_string(i + 1) + extension;
  }
  return parts;
}

std::vector<std::string> PackageWorkbook::sheet_names() const {
  std::vector<std::string> names;
  for (const auto& sheet : parts_.sheets) names.push_back(sheet.name);
  return names;
}

// The pointer leads into parts_ and holds only until that is replaced or destroyed. Names are
// compared exactly, and the first of two equal ones is found.
std::expected<const WorkbookSheet*, RangeError> PackageWorkbook::find_sheet(std::string_view name) const {
  for (const auto& sheet : parts_.sheets) {
    if (sheet.name == name) return &sheet;
  }
  return std::unexpected(RangeError{fmt::format("sheet {} not found", name)});
}

std::expected<void, std::string> PackageWorkbook::open_package(std::string bytes, std::string_view default_part) {
  auto package = Package::open(std::move(bytes));
  if (!package) return std::unexpected(package.error());
  // Stored before the parts are read from it, so a failure below leaves the package set and parts_
  // as it was.
  package_ = std::move(*package);
  auto parts = read_workbook_parts(*package_, default_part);
  if (!parts) return std::unexpected(parts.error());
  parts_ = std::move(*parts);
  return {};
}

}  // namespace velko
