// The tools host for the harness tests and by hand:
//   tools_host_fake --port <port> --folder <folder>
// serves the folder's files under /herramientas/ on 127.0.0.1 (ranges
// honoured), prints "listening on <address>" once it accepts connections,
// and runs until SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fakes/tools_host/tools_host.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string folder;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") port = static_cast<std::uint16_t>(std::atoi(argv[i + 1]));
    if (flag == "--folder") folder = argv[i + 1];
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: tools_host_fake --port <port> --folder <folder>\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's threads start
  velko::testing::ToolsHost host(port);
  if (!host.listening()) {
    std::fprintf(stderr, "tools_host_fake: cannot listen on port %u\n", port);
    return 1;
  }
  host.serve_folder(folder);
  std::printf("listening on %s\n", host.base().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
