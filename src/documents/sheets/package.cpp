#include "documents/sheets/package.hpp"

#include "common/read_budget.hpp"
#include "common/text.hpp"

namespace velko {

std::expected<Package, std::string> Package::open(std::string bytes) {
  auto archive = ZipArchive::from_memory(std::move(bytes));
  if (!archive) return std::unexpected(archive.error().text);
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
  if (!index) return std::unexpected(std::string(kZipNotFoundText));
  // Inflated piece by piece into the parser: a sheet part is never held whole.
  auto streamed = archive_.stream_entry(*index, sink);
  if (!streamed) return std::unexpected(std::move(streamed.error().text));
  return {};
}

std::expected<std::string, std::string> Package::read(std::string_view name) const {
  const auto index = find(name);
  if (!index) return std::unexpected(std::string(kZipNotFoundText));
  // A part read whole (a binary sheet) is held whole: counted before it inflates.
  if (!charge_read_budget(archive_.entries()[*index].uncompressed_size)) {
    return std::unexpected(std::string(kReadBudgetText));
  }
  auto bytes = archive_.read_entry(*index);
  if (!bytes) return std::unexpected(bytes.error().text);
  return std::move(*bytes);
}

}  // namespace velko
