// A library that answers OrtGetApiBase like ONNX Runtime 1.16, whose API
// is older than the one background removal needs.

#include <cstdint>

namespace {

struct ApiBase {
  const void* (*get_api)(std::uint32_t);
  const char* (*version)();
};

const void* no_api(std::uint32_t) { return nullptr; }
const char* old_version() { return "1.16.0"; }

const ApiBase base{&no_api, &old_version};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* OrtGetApiBase() { return &base; }
