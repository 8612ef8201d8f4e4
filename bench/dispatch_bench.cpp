// Dispatch, argument decoding and reply encoding for a command whose reply is
// a 3 MB text (the size of a long document read in one go).

#include <benchmark/benchmark.h>

#include "dispatch/dispatcher.hpp"
#include "host/headless_app.hpp"

namespace velko {
namespace {

void BM_DispatchThreeMegabyteReply(benchmark::State& bench) {
  HeadlessApp application{AppPaths{}};
  CommandTable table;
  std::string text;
  // Mostly ASCII with accents, quotes and line breaks to escape, like a document.
  while (text.size() < 3'000'000) text += "Línea de un documento con \"comillas\", tabs\tand acentos: ñandú.\n";
  table.add(
      "read_big", Mode::sync, [&](const std::string& path, std::optional<std::string>) { return text + path; },
      arg<std::string>("path"), arg<std::optional<std::string>>("pages"));
  const std::string arguments = R"({"path":"/home/usuario/Documentos/informe.docx","pages":"1-3"})";
  std::size_t bytes = 0;
  for (auto _ : bench) {
    auto parsed = parse_record(arguments);
    Responder responder([&](bool, std::string reply) { bytes = reply.size(); });
    dispatch_command(table, application, CommandCall{"read_big", std::move(*parsed), false, "overlay", responder});
    benchmark::DoNotOptimize(bytes);
  }
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_DispatchThreeMegabyteReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velko

BENCHMARK_MAIN();
