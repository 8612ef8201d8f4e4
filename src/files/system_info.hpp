#pragma once
// A few Spanish lines describing the computer for the assistant: system,
// processor, memory, graphics adapters and disks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"
#include "platform/system_facts.hpp"

namespace velko {

// The vendor and adapter names that are present, vendor first.
std::vector<std::string> collect_gpu_name_parts(const std::optional<std::string>& vendor,
                                                const std::optional<std::string>& name);

// The text of the facts. `fallback_adapters` is asked only when no adapter
// has a label; its lines are used as they are.
std::string system_info_text(const SystemFacts& facts,
                             const std::function<std::vector<std::string>()>& fallback_adapters);

// The text of this machine's facts, from the platform.
std::string system_info(AppHandle& app);

}  // namespace velko
