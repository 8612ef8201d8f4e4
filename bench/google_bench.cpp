// google_doc_text of a 5 MB document (20,000 paragraphs) and
// sheet_values_text of 100,000 rows of 10 values, each through the
// dispatcher from the JSON arguments in a file, against `jq -r` pulling the
// same text out of the same file, side by side in one run; then the time a
// sign-in takes from the browser's redirect to the page it is answered with.
// Prints milliseconds (best of the runs) and the ratios.
//
//   google_bench [runs]        (default 5)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/all_commands.hpp"
#include "common/file_io.hpp"
#include "dispatch/dispatcher.hpp"
#include "documents/google_login.hpp"
#include "host/headless_app.hpp"
#include "platform/linux/loopback_linux.hpp"

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

double best_of(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, Milliseconds(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void run_command(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// A JSON string of plain text: the generated texts hold nothing to escape
// but the accented letters, which JSON carries as they are.
std::string document_arguments() {
  std::string json = R"({"title":"Informe anual","link":"https://docs.google.com/document/d/x","tables":[)";
  json += R"([["Zona","Ventas","Estado"],["Norte","120","ok"],["Sur","","pendiente"]]],"paragraphs":[)";
  for (int i = 0; i < 20'000; ++i) {
    if (i > 0) json += ',';
    if (i % 100 == 0) {
      json += fmt::format(R"({{"text":"Capítulo {} del informe","heading":{}}})", i / 100 + 1, i % 200 == 0 ? 1 : 2);
      continue;
    }
    // 250 bytes each: 5 MB of text in all.
    std::string text = fmt::format("Párrafo {} del informe: las partes acuerdan el plazo de entrega, ", i);
    while (text.size() < 250) text += "el precio y las condiciones de pago del servicio. ";
    text.resize(250);
    json += fmt::format(R"({{"text":"{}","heading":null}})", text);
  }
  json += "]}";
  return json;
}

std::string sheet_arguments() {
  static const char* const zones[] = {"Norte", "Sur", "Este", "Oeste", "Centro"};
  std::string json =
      R"({"title":"Ventas","link":"https://docs.google.com/spreadsheets/d/x","sheets":[{"name":"Datos","values":[)";
  json += R"(["Id","Cliente","Zona","Fecha","Importe","Cantidad","Estado","Código","Margen","Correo"])";
  std::uint32_t seed = 7;
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int r = 1; r < 100'000; ++r) {
    json += fmt::format(
        R"(,["{}","Cliente {:06}","{}","{:02}/{:02}/2024","{}.{:02}","{}","{}","COD-{:04}","0.{:04}","c{}@correo.com.ar"])",
        r, r, zones[next() % 5], 1 + next() % 28, 1 + next() % 12, next() % 100000, next() % 100, 1 + next() % 500,
        next() % 3 == 0 ? "pendiente" : "pagado", next() % 1000, next() % 10000, r);
  }
  json += "]}]}";
  return json;
}

std::size_t dispatch_from_file(velko::HeadlessApp& app, const velko::CommandTable& table, const std::string& command,
                               const std::filesystem::path& file) {
  auto text = velko::read_file_bytes(file);
  auto arguments = velko::parse_record(text.value());
  std::size_t size = 0;
  bool resolved = false;
  velko::Responder responder([&](bool ok, std::string reply) {
    resolved = ok;
    size = reply.size();
  });
  velko::dispatch_command(table, app, velko::CommandCall{command, std::move(*arguments), false, "overlay", responder});
  if (!resolved) {
    std::fprintf(stderr, "%s was rejected\n", command.c_str());
    std::exit(1);
  }
  return size;
}

// The browser's part, timed: connect to the redirect address, send the
// redirect, read the answer to its end.
double redirect_to_answer(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = std::chrono::steady_clock::now();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::exit(1);
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[1024];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  const double elapsed = Milliseconds(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  return elapsed;
}

// Comes back `after` the address was opened.
class TimedBrowser final : public velko::Launcher {
 public:
  explicit TimedBrowser(std::chrono::milliseconds after) : after_(after) {}
  std::expected<void, std::string> open(const std::string& target) override {
    const auto query = target.substr(target.find('?') + 1);
    const std::string state = velko::query_param(query, "state").value();
    const std::string redirect = velko::query_param(query, "redirect_uri").value();
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    client_ = std::thread([this, port, state] {
      std::this_thread::sleep_for(after_);
      elapsed_ = redirect_to_answer(port, "GET /?code=4%2F0Abc&state=" + state + " HTTP/1.1\r\nHost: x\r\n\r\n");
    });
    return {};
  }
  std::expected<void, std::string> reveal(const std::filesystem::path&) override { return {}; }
  std::expected<void, std::string> start_program(const std::string&, const std::vector<std::string>&) override {
    return {};
  }
  std::expected<void, std::string> start_application(const std::string&) override { return {}; }
  double finish() {
    client_.join();
    return elapsed_;
  }

 private:
  std::chrono::milliseconds after_;
  std::thread client_;
  double elapsed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("velko-google-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto doc = dir / "documento.json";
  const auto sheet = dir / "planilla.json";
  std::ofstream(doc, std::ios::binary) << document_arguments();
  std::ofstream(sheet, std::ios::binary) << sheet_arguments();

  velko::HeadlessApp app{velko::AppPaths{}};
  const velko::CommandTable table = velko::build_command_table();
  std::size_t sink = 0;
  const double doc_ours = best_of(runs, [&] { sink += dispatch_from_file(app, table, "google_doc_text", doc); });
  const double doc_jq =
      best_of(runs, [&] { run_command(fmt::format("jq -r '.paragraphs[].text' '{}' > /dev/null", doc.string())); });
  const double sheet_ours = best_of(runs, [&] { sink += dispatch_from_file(app, table, "sheet_values_text", sheet); });
  const double sheet_jq = best_of(
      runs, [&] { run_command(fmt::format("jq -r '.sheets[].values[] | @tsv' '{}' > /dev/null", sheet.string())); });

  fmt::print("google_doc_text ({:.1f} MB, 20000 paragraphs)   {:8.1f} ms   jq -r  {:8.1f} ms   ratio {:.2f}\n",
             static_cast<double>(std::filesystem::file_size(doc)) / 1e6, doc_ours, doc_jq, doc_ours / doc_jq);
  fmt::print("sheet_values_text ({:.1f} MB, 100000 x 10)      {:8.1f} ms   jq -r  {:8.1f} ms   ratio {:.2f}\n",
             static_cast<double>(std::filesystem::file_size(sheet)) / 1e6, sheet_ours, sheet_jq, sheet_ours / sheet_jq);

  // The listener looks for the browser every 200 ms, so a redirect waits for
  // the next look, and the answer follows at once: the browsers come back at
  // 0, 10, ..., 190 ms into a pause.
  auto network = velko::make_loopback_network();
  velko::SystemClock clock;
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    TimedBrowser browser(std::chrono::milliseconds(10 * i));
    const auto signed_in =
        velko::google_sign_in({*network, browser, clock, "http://127.0.0.1:9"}, "cliente", std::nullopt);
    times.push_back(browser.finish());
    if (!signed_in) return 1;
  }
  std::sort(times.begin(), times.end());
  fmt::print("sign-in, redirect to answer ({} runs)   min {:.2f} ms   median {:.2f} ms   max {:.2f} ms\n", times.size(),
             times.front(), times[times.size() / 2], times.back());
  std::filesystem::remove_all(dir);
  return sink == 0 ? 1 : 0;
}
