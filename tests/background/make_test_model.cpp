// Writes one of the test models: make_test_model neg_identity|max_pool <file>

#include <cstdio>
#include <fstream>
#include <string>

#include "onnx_test_model.hpp"

// Exits with 2 on a wrong argument count or an unknown model name, before the output file is
// opened.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_test_model neg_identity|max_pool <file>\n");
    return 2;
  }
  const std::string kind = argv[1];
  std::string bytes;
  // An unknown kind matches neither line and leaves bytes empty, which the check below relies on.
  if (kind == "neg_identity") bytes = velko::testing::neg_identity_model();
  if (kind == "max_pool") bytes = velko::testing::max_pool_model();
  if (bytes.empty()) {
    std::fprintf(stderr, "make_test_model: no model \"%s\"\n", argv[1]);
    return 2;
  }
  std::ofstream(argv[2], std::ios::binary) << bytes;
  return 0;
}
