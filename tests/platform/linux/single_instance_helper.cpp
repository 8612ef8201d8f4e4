// A launch in a process of its own, for the single-instance tests:
//   single_instance_helper <runtime folder> <name> claim <working folder> [argument...]
//     exits 0 when it handed its arguments over (the claim answered null), 3
//     when it became the running copy (it then releases at once), 2 when the
//     claim failed;
//   single_instance_helper <runtime folder> <name> hold
//     becomes the running copy, writes "serving" to stdout and keeps the role
//     until it is killed or stdin ends.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/single_instance_unix.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> given(argv, argv + argc);
  if (given.size() < 4) return 64;
  const std::string& folder = given[1];
  const std::string& name = given[2];
  const std::string& mode = given[3];
  if (mode == "claim" && given.size() >= 5) {
    const std::vector<std::string> arguments(given.begin() + 5, given.end());
    auto claimed = velko::claim_unix_single_instance(name, arguments, given[4], nullptr, folder);
    if (!claimed) {
      std::fprintf(stderr, "%s\n", claimed.error().c_str());
      return 2;
    }
    return *claimed ? 3 : 0;
  }
  if (mode == "hold") {
    auto claimed = velko::claim_unix_single_instance(name, {}, "/", nullptr, folder);
    if (!claimed || !*claimed) return 2;
    std::printf("serving\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  }
  return 64;
}
