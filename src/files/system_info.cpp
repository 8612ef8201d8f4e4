/*
 * Turns a set of system facts into Spanish text, one line per subject or disk, joined without a
 * final newline. The formatting takes its facts and its fallback adapter source as arguments, and
 * system_info supplies the platform's facts and no fallback. A fact that is unknown gets a
 * placeholder or loses its line rather than causing an error.
 */
#include "files/system_info.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/white_space.hpp"
#include "platform/platform.hpp"

namespace velko {

namespace {

// 1024 cubed, so 8589934592 bytes come out as 8.0.
constexpr double kGigabyte = 1073741824.0;

double in_gigabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / kGigabyte; }

}  // namespace

std::vector<std::string> collect_gpu_name_parts(const std::optional<std::string>& vendor,
                                                const std::optional<std::string>& name) {
  std::vector<std::string> parts;
  if (vendor) parts.push_back(*vendor);
  if (name) parts.push_back(*name);
  return parts;
}

std::string system_info_text(const SystemFacts& facts,
                             const std::function<std::vector<std::string>()>& fallback_adapters) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("sistema: {}", facts.os_name.value_or("desconocido")));
  // A count of zero drops the whole line, brand and cores included; unknown physical cores alone
  // show as "?".
  if (facts.logical_processors > 0) {
    lines.push_back(fmt::format(
        "procesador: {} ({} núcleos, {} hilos)", trim_white_space(facts.first_processor_brand.value_or("")),
        facts.physical_cores ? fmt::format("{}", *facts.physical_cores) : std::string("?"), facts.logical_processors));
  }
  lines.push_back(fmt::format("memoria ram: {:.1f} GB", in_gigabytes(facts.memory_bytes)));

  std::vector<std::string> adapters;
  for (const auto& adapter : facts.adapters) {
    std::string label;
    for (const auto& part : collect_gpu_name_parts(adapter.vendor, adapter.name)) {
      if (!label.empty()) label.push_back(' ');
      label += part;
    }
    // Memory alone does not make an adapter: without a vendor or name it is skipped. With vendor
    // "A", name "B1" and 8589934592 bytes the label becomes "A B1, 8.0 GB".
    if (label.empty()) continue;
    if (adapter.memory_bytes) label += fmt::format(", {:.1f} GB", in_gigabytes(*adapter.memory_bytes));
    adapters.push_back(std::move(label));
  }
  // The function is tested first because calling an empty std::function throws.
  if (adapters.empty() && fallback_adapters) adapters = fallback_adapters();
  lines.push_back(fmt::format("placa de video: {}", adapters.empty() ? std::string("no la pude detectar")
                                                                     : fmt::format("{}", fmt::join(adapters, "; "))));

  for (const auto& disk : facts.disks) {
    lines.push_back(fmt::format("disco {}: {:.0f} GB libres de {:.0f} GB", disk.mount_point,
                                in_gigabytes(disk.free_bytes), in_gigabytes(disk.total_bytes)));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string system_info(AppHandle& app) {
  // No second source of adapter names: the platform reports every adapter it can read.
  return system_info_text(app.platform().gather_system_facts(), {});
}

}  // namespace velko
