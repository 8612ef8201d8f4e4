#include "documents/sheets/package.hpp"

#include <fmt/format.h>

#include "common/read_budget.hpp"
#include "common/text.hpp"
#include "documents/sheets/workbook.hpp"

namespace velko {
namespace {

// The ZIP reader's faults as the user reads them: a workbook whose package
// does not open is damaged, a part that does not inflate is told by name.
std::string part_fault_text(std::string_view name, const ZipError& error) {
  switch (error.kind) {
    case ZipError::Kind::not_found:
      return missing_part_text(name);
    case ZipError::Kind::too_large:
      return fmt::format("la parte {} es demasiado grande para abrirla", name);
    case ZipError::Kind::unsupported:
      return fmt::format("la parte {} está comprimida o cifrada de una forma que no sé leer", name);
    case ZipError::Kind::io:
    case ZipError::Kind::invalid_archive:
      break;
  }
  return fmt::format("la parte {} está dañada", name);
}

}  // namespace

std::string missing_part_text(std::string_view name) { return fmt::format("le falta la parte {}", name); }

std::expected<Package, std::string> Package::open(std::string bytes) {
  auto archive = ZipArchive::from_memory(std::move(bytes));
  if (!archive) return std::unexpected(std::string(kDamagedWorkbookText));
  return Package(std::move(*archive));
}

std::optional<std::size_t> Package::find(std::string_view name) const {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (auto exact = archive_.find(name)) return exact;
  // Writers differ in the case of part names; packages treat them alike.
  const auto& entries = archive_.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (equals_ignoring_ascii_case(entries[i].name, name)) return i;
  }
  return std::nullopt;
}

bool Package::contains(std::string_view name) const { return find(name).has_value(); }

std::expected<void, std::string> Package::stream(std::string_view name,
                                                 const std::function<bool(std::string_view)>& sink) const {
  const auto index = find(name);
  if (!index) return std::unexpected(missing_part_text(name));
  // Inflated piece by piece into the parser: a sheet part is never held whole.
  auto streamed = archive_.stream_entry(*index, sink);
  if (!streamed) return std::unexpected(part_fault_text(name, streamed.error()));
  return {};
}

std::expected<std::string, std::string> Package::read(std::string_view name) const {
  const auto index = find(name);
  if (!index) return std::unexpected(missing_part_text(name));
  // A part read whole (a binary sheet) is held whole: counted before it inflates.
  if (!charge_read_budget(archive_.entries()[*index].uncompressed_size)) {
    return std::unexpected(std::string(kReadBudgetText));
  }
  auto bytes = archive_.read_entry(*index);
  if (!bytes) return std::unexpected(part_fault_text(name, bytes.error()));
  return std::move(*bytes);
}

}  // namespace velko
