/*
 * Lets the program call a C library through bare function pointers: a caller names a position and
 * a function type, and Api::get reads that slot and casts it. Types and positions are two separate
 * lists that nothing ties together, so a wrong pair still compiles and then calls a function with
 * the wrong arguments. Functions that return a Status pointer give null for success; otherwise the
 * caller owns the status and must release it.
 */
#pragma once
// The part of the ONNX Runtime C API that background removal calls, declared
// here since the library ships without headers. `OrtGetApiBase` gives the
// version string and the function table of an API version; the table only
// ever grows, so each entry keeps the position it has in version 17.

#include <cstddef>
#include <cstdint>

namespace velko::ort {

// Declared but never defined, so code here can only pass pointers around. The library creates the
// objects, and those the caller owns go back through their release entry.
struct Status;
struct Env;
struct Session;
struct SessionOptions;
struct RunOptions;
struct Value;
struct MemoryInfo;
struct TensorTypeAndShapeInfo;
struct Allocator;

// Passed to GetApi and also used as the lowest accepted minor version of the library.
inline constexpr std::uint32_t kApiVersion = 17;
inline constexpr int kLoggingLevelError = 3;
inline constexpr int kDeviceAllocator = 0;
inline constexpr int kMemTypeDefault = 0;
inline constexpr int kElementFloat = 1;
inline constexpr int kDeviceCpu = 0;

// Mirrors a struct in the library's memory, so the order of the two members must stay as it is.
struct ApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
using GetApiBaseFn = const ApiBase* (*)();

using CreateEnvFn = Status* (*)(int log_severity, const char* log_id, Env** out);
using EnableTelemetryEventsFn = Status* (*)(const Env* env);
using GetErrorMessageFn = const char* (*)(const Status* status);
using CreateSessionFn = Status* (*)(const Env* env, const char* model_path, const SessionOptions* options,
                                    Session** out);
using RunFn = Status* (*)(Session* session, const RunOptions* options, const char* const* input_names,
                          const Value* const* inputs, std::size_t input_count, const char* const* output_names,
                          std::size_t output_count, Value** outputs);
using CreateSessionOptionsFn = Status* (*)(SessionOptions** out);
using SessionGetCountFn = Status* (*)(const Session* session, std::size_t* out);
using SessionGetNameFn = Status* (*)(const Session* session, std::size_t index, Allocator* allocator, char** out);
using CreateTensorWithDataFn = Status* (*)(const MemoryInfo* info, void* data, std::size_t data_bytes,
                                           const std::int64_t* shape, std::size_t shape_count, int element_type,
                                           Value** out);
using IsTensorFn = Status* (*)(const Value* value, int* out);
using GetTensorMutableDataFn = Status* (*)(Value* value, void** out);
using GetTensorElementTypeFn = Status* (*)(const TensorTypeAndShapeInfo* info, int* out);
using GetDimensionsCountFn = Status* (*)(const TensorTypeAndShapeInfo* info, std::size_t* out);
using GetDimensionsFn = Status* (*)(const TensorTypeAndShapeInfo* info, std::int64_t* values, std::size_t count);
using GetTensorTypeAndShapeFn = Status* (*)(const Value* value, TensorTypeAndShapeInfo** out);
using CreateMemoryInfoFn = Status* (*)(const char* name, int allocator_type, int device, int memory_type,
                                       MemoryInfo** out);
using AllocatorFreeFn = Status* (*)(Allocator* allocator, void* pointer);
using GetAllocatorWithDefaultOptionsFn = Status* (*)(Allocator** out);
using GetTensorMemoryInfoFn = Status* (*)(const Value* value, const MemoryInfo** out);
using MemoryInfoGetDeviceTypeFn = void (*)(const MemoryInfo* info, int* out);
// One shape for all the release entries; they return nothing, so there is no status to check.
template <class T>
using ReleaseFn = void (*)(T* object);

// Positions in the function table.
enum Entry : std::size_t {
  // Counted from 0, with gaps for functions that aren't called here. A changed number would
  // silently select another function.
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kEnableTelemetryEvents = 5,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSessionGetInputCount = 30,
  kSessionGetOutputCount = 31,
  kSessionGetInputName = 36,
  kSessionGetOutputName = 37,
  kCreateTensorWithDataAsOrtValue = 49,
  kIsTensor = 50,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetDimensionsCount = 61,
  kGetDimensions = 62,
  kGetTensorTypeAndShape = 65,
  kCreateMemoryInfo = 68,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseEnv = 92,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
  kGetTensorMemoryInfo = 194,
  kMemoryInfoGetDeviceType = 225,
};

// The table of an API version as the library hands it out.
class Api {
 public:
  // Keeps the pointer without copying the table, so the library must stay loaded while this object
  // is used.
  explicit Api(const void* table) : table_(static_cast<void* const*>(table)) {}
  // F must be the type that belongs to `entry`: get<CreateEnvFn>(kCreateEnv) reads slot 3. Neither
  // the table pointer nor the slot is checked for null.
  template <class F>
  F get(Entry entry) const {
    return reinterpret_cast<F>(table_[entry]);
  }

 private:
  void* const* table_;
};

}  // namespace velko::ort
