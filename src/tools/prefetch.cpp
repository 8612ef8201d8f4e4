/*
 * Fetches the listed tools one after another on the calling thread, leaving checks, locking and
 * download to ensure_tool.
 */
#include "tools/prefetch.hpp"

#include <chrono>

#include <fmt/format.h>

#include "tools/tool_download.hpp"

namespace velko {

void prefetch_tools(const ToolsContext& context, const std::function<void(const std::string& line)>& print_error,
                    std::span<const ToolEntry> tools) {
  using namespace std::chrono_literals;
  Clock& clock = *context.clock;
  clock.sleep_for(45s);
  for (const ToolEntry& tool : tools) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      auto fetched = ensure_tool(context, tool, true);
      if (fetched) break;
      print_error(fmt::format("no pude bajar {} en segundo plano: {}", tool.file, fetched.error()));
      // The third failure is waited out too, so a failing tool delays the next by 60 + 120 + 180
      // s, besides its attempts.
      clock.sleep_for(attempt * 60s);
    }
  }
}

}  // namespace velko
