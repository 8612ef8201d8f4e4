#pragma once
// The background prefetch: some time after start every tool is fetched,
// throttled, so that a file task usually finds it on disk.

#include <functional>
#include <span>
#include <string>

#include "tools/tool_table.hpp"

namespace velko {

// The body of the thread "prefetch_tools": 45 s of sleep, then up to three
// throttled attempts per tool in table order, each failure written as
// "no pude bajar {} en segundo plano: {}" and followed by a sleep of the
// attempt number times 60 s. Sleeps on the context's clock.
void prefetch_tools(const ToolsContext& context, const std::function<void(const std::string& line)>& print_error,
                    std::span<const ToolEntry> tools = TOOLS);

}  // namespace velko
