/*
 * Builds the compact JSON of a progress event and the Spanish error text; only the label needs
 * escaping.
 */
#include "tools/tool_progress.hpp"

#include <fmt/format.h>

#include "common/json.hpp"

namespace velko {

void write_progress(const ToolProgress& progress, std::string& out) {
  out += "{\"label\":";
  append_json_string(out, progress.label);
  // The doubled brace at the end prints the single one that closes the object.
  fmt::format_to(std::back_inserter(out), ",\"done\":{},\"total\":{}}}", progress.done, progress.total);
}

std::string progress_json(const ToolProgress& progress) {
  std::string out;
  write_progress(progress, out);
  return out;
}

std::string download_error_text(std::string_view error) { return fmt::format("Se cortó la descarga: {}", error); }

}  // namespace velko
