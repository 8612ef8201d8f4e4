/*
 * Cuts the background out of a picture by running a segmentation model and using its output as
 * transparency. `remove` first calls `prepare`, which obtains the two files, loads the library
 * through load_engine and publishes the finished session in model_. The picture then goes through
 * model_input, `infer` and apply_mask. setup_mutex_ guards the set-up and run_mutex guards each
 * inference, while a set model_ tells that engine_ is complete and no longer changes. Library
 * calls report through a status that Engine::failure turns into text and releases.
 */
#include "background/background_removal.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "background/onnx_api.hpp"
#include "common/image/codecs.hpp"
#include "common/text.hpp"
#include "host/app_handle.hpp"
#include "platform/platform.hpp"
#include "tools/tool_download.hpp"

namespace velko {
namespace fs = std::filesystem;

namespace {

// In the order red, green, blue, for channel values already scaled to 0..1. A red byte of 255
// becomes (1 - 0.485) / 0.229 = 2.25 and a red byte of 0 becomes -2.12.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
// One picture, three planes, then height and width. The product must equal the number of floats
// model_input returns, 3 * 1024 * 1024 = 3145728.
constexpr std::int64_t kInputShape[4] = {1, 3, kMaskSide, kMaskSide};

std::string engine_error(std::string_view text) {
  return fmt::format("No pude cargar el motor para quitar fondos: {}", text);
}

// The second number of a version text such as "1.22.0".
std::optional<int> minor_version(std::string_view version) {
  // "1.22.0" gives 22, since from_chars stops at the second dot. "1" has no dot and "1." has no
  // digits, so both give nothing.
  const std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  int minor = 0;
  const char* begin = version.data() + dot + 1;
  const auto [end, error] = std::from_chars(begin, version.data() + version.size(), minor);
  if (error != std::errc() || end == begin) return std::nullopt;
  return minor;
}

// Releases an object of the library when it goes out of scope.
template <class T>
class Owned {
 public:
  // The release function is looked up at construction, so the table must be valid by then; the
  // object itself arrives later through out().
  Owned(const ort::Api& api, ort::Entry release) : release_(api.get<ort::ReleaseFn<T>>(release)) {}
  ~Owned() {
    if (object_) release_(object_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // For the library's creating calls to write into. Use it once per Owned: a second write would
  // replace the first object without releasing it.
  T** out() { return &object_; }
  T* get() const { return object_; }
  // Hands the object to the caller, who must release it from then on; the destructor then finds
  // null and does nothing.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  ort::ReleaseFn<T> release_;
  T* object_ = nullptr;
};

}  // namespace

// What stays loaded from the library. The function table belongs to the library, so `library` must
// live as long as `api` is used. The environment has no owner of its own here: ~BackgroundRemover
// releases it.
struct BackgroundRemover::Engine {
  std::unique_ptr<LoadedLibrary> library;
  ort::Api api;
  ort::Env* environment = nullptr;

  // The library's text of a failed call, or nothing for success.
  std::optional<std::string> failure(ort::Status* status) const {
    if (status == nullptr) return std::nullopt;
    // The message belongs to the status, so it is copied into a string before the status is
    // released on the next line.
    std::string text = api.get<ort::GetErrorMessageFn>(ort::kGetErrorMessage)(status);
    api.get<ort::ReleaseFn<ort::Status>>(ort::kReleaseStatus)(status);
    return text;
  }
};

// A session that is ready to run, with its input and output names. Deleting a Model doesn't
// release the session, which ~BackgroundRemover does first.
struct BackgroundRemover::Model {
  ort::Session* session = nullptr;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::mutex run_mutex;  // one inference at a time
};

BackgroundRemover::BackgroundRemover() = default;

BackgroundRemover::~BackgroundRemover() {
  // The order matters: the session goes before the environment it was created in, and both go
  // before engine_, a member, is destroyed with the library and its function table. A set model_
  // implies a set engine_. No lock is taken, so no removal may still be running.
  if (Model* model = model_.load()) {
    engine_->api.get<ort::ReleaseFn<ort::Session>>(ort::kReleaseSession)(model->session);
    delete model;
  }
  if (engine_ && engine_->environment)
    engine_->api.get<ort::ReleaseFn<ort::Env>>(ort::kReleaseEnv)(engine_->environment);
}

// Called by `prepare` with setup_mutex_ held. It works in two stages, library and environment, and
// skips a stage that is already done. If only the environment fails, engine_ stays and the next
// call retries just that part.
std::expected<void, std::string> BackgroundRemover::load_engine(const BackgroundSources& sources,
                                                                const fs::path& path) {
  if (!engine_) {
    if (!sources.loader) return std::unexpected(engine_error("no library loader"));
    auto library = sources.loader->load(path);
    if (!library) return std::unexpected(engine_error(library.error()));
    auto entry = (*library)->symbol("OrtGetApiBase");
    if (!entry) return std::unexpected(engine_error(entry.error()));
    const ort::ApiBase* base = reinterpret_cast<ort::GetApiBaseFn>(*entry)();
    if (base == nullptr) return std::unexpected(engine_error("OrtGetApiBase no dio su tabla"));
    const char* version = base->GetVersionString();
    const std::string_view version_text = version ? version : "";
    const auto minor = minor_version(version_text);
    // API version 17 arrives with release 1.17, so the minor number is compared with it: "1.16.3"
    // is refused and "1.17.0" passes. A version text that can't be read is refused as well.
    if (!minor || *minor < static_cast<int>(ort::kApiVersion)) {
      return std::unexpected(engine_error(fmt::format(
          "la biblioteca es la versión {} y hace falta la 1.{} o una posterior", version_text, ort::kApiVersion)));
    }
    const void* table = base->GetApi(ort::kApiVersion);
    if (table == nullptr) {
      return std::unexpected(
          engine_error(fmt::format("la versión {} no ofrece la API {}", version_text, ort::kApiVersion)));
    }
    // Stored only once the table is there. An earlier return leaves engine_ empty, and the next
    // call starts again from the loader.
    engine_ = std::make_unique<Engine>(Engine{std::move(*library), ort::Api(table), nullptr});
  }
  if (!engine_->environment) {
    const ort::Api& api = engine_->api;
    ort::Env* environment = nullptr;
    if (auto failed = engine_->failure(
            api.get<ort::CreateEnvFn>(ort::kCreateEnv)(ort::kLoggingLevelError, "velko", &environment))) {
      return std::unexpected(std::move(*failed));
    }
    if (auto failed =
            engine_->failure(api.get<ort::EnableTelemetryEventsFn>(ort::kEnableTelemetryEvents)(environment))) {
      // The environment is still a local pointer here and would be lost on return.
      api.get<ort::ReleaseFn<ort::Env>>(ort::kReleaseEnv)(environment);
      return std::unexpected(std::move(*failed));
    }
    // Set only after both calls succeeded, so a non-null environment is one that needs no further
    // set-up.
    engine_->environment = environment;
  }
  return {};
}

std::expected<void, std::string> BackgroundRemover::prepare(const BackgroundSources& sources) {
  // The usual path after the first success: no lock and no call to the sources.
  if (model_.load()) return {};
  // Both files are obtained before the lock is taken, so a slow fetch doesn't hold setup_mutex_.
  // Several threads may therefore call the sources at the same time.
  auto engine_path = sources.engine();
  if (!engine_path) return std::unexpected(std::move(engine_path.error()));
  auto model_path = sources.model();
  if (!model_path) return std::unexpected(std::move(model_path.error()));

  std::lock_guard lock(setup_mutex_);
  // Another thread may have finished the set-up while this one waited for the lock.
  if (model_.load()) return {};
  if (auto loaded = load_engine(sources, *engine_path); !loaded) return loaded;
  const Engine& engine = *engine_;
  const ort::Api& api = engine.api;

  // Needed only while the session is created; released on every way out of this function.
  Owned<ort::SessionOptions> options(api, ort::kReleaseSessionOptions);
  if (auto failed = engine.failure(api.get<ort::CreateSessionOptionsFn>(ort::kCreateSessionOptions)(options.out()))) {
    return std::unexpected(std::move(*failed));
  }
  // Owned here until the end, so a failure while reading the names below still releases the
  // session.
  Owned<ort::Session> session(api, ort::kReleaseSession);
  if (auto failed = engine.failure(api.get<ort::CreateSessionFn>(ort::kCreateSession)(
          engine.environment, model_path->c_str(), options.get(), session.out()))) {
    return std::unexpected(fmt::format("No pude cargar el modelo para quitar fondos: {}", *failed));
  }

  auto model = std::make_unique<Model>();
  // The library's shared default allocator. It isn't ours to release.
  ort::Allocator* allocator = nullptr;
  if (auto failed = engine.failure(
          api.get<ort::GetAllocatorWithDefaultOptionsFn>(ort::kGetAllocatorWithDefaultOptions)(&allocator))) {
    return std::unexpected(std::move(*failed));
  }
  // Fills `names` in index order and returns the error text, or nothing on success. Inputs and
  // outputs differ only in the two table entries passed in.
  const auto read_names = [&](ort::Entry count_entry, ort::Entry name_entry,
                              std::vector<std::string>& names) -> std::optional<std::string> {
    std::size_t count = 0;
    if (auto failed = engine.failure(api.get<ort::SessionGetCountFn>(count_entry)(session.get(), &count)))
      return failed;
    for (std::size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      if (auto failed = engine.failure(api.get<ort::SessionGetNameFn>(name_entry)(session.get(), i, allocator, &name)))
        return failed;
      // The library allocated this text, so it is copied and then given back to the same
      // allocator. A failed free doesn't stop the set-up, but its status still passes through
      // `failure` to be released.
      names.emplace_back(name);
      (void)engine.failure(api.get<ort::AllocatorFreeFn>(ort::kAllocatorFree)(allocator, name));
    }
    return std::nullopt;
  };
  if (auto failed = read_names(ort::kSessionGetInputCount, ort::kSessionGetInputName, model->inputs)) {
    return std::unexpected(std::move(*failed));
  }
  if (auto failed = read_names(ort::kSessionGetOutputCount, ort::kSessionGetOutputName, model->outputs)) {
    return std::unexpected(std::move(*failed));
  }
  // Ownership moves from the Owned to the Model, and from there to model_.
  model->session = session.release();
  // The last step on purpose: a thread that sees this pointer without the lock also sees engine_,
  // the session and the names complete.
  model_.store(model.release());
  return {};
}

// Runs the model on one prepared input and returns 1024 * 1024 mask bytes. `prepare` must have
// succeeded, because model_ and engine_ are used without a check. The parameter isn't const
// because the tensor is laid directly over its buffer.
std::expected<std::vector<std::uint8_t>, std::string> BackgroundRemover::infer(std::vector<float>& input) {
  Model& model = *model_.load();
  const Engine& engine = *engine_;
  const ort::Api& api = engine.api;
  // front() and back() further down rely on both lists having an entry.
  if (model.inputs.empty() || model.outputs.empty()) {
    return std::unexpected(std::string("Falló al quitar el fondo: el modelo no tiene entradas o salidas"));
  }

  std::lock_guard lock(model.run_mutex);
  // Everything below is released before the lock.
  Owned<ort::MemoryInfo> memory(api, ort::kReleaseMemoryInfo);
  if (auto failed = engine.failure(api.get<ort::CreateMemoryInfoFn>(ort::kCreateMemoryInfo)(
          "Cpu", ort::kDeviceAllocator, 0, ort::kMemTypeDefault, memory.out()))) {
    return std::unexpected(std::move(*failed));
  }
  Owned<ort::Value> tensor(api, ort::kReleaseValue);
  // The tensor borrows the buffer and copies nothing, so `input` must stay alive and unresized
  // until the run is over. The size is given in bytes, 3145728 * 4 = 12582912.
  if (auto failed = engine.failure(api.get<ort::CreateTensorWithDataFn>(ort::kCreateTensorWithDataAsOrtValue)(
          memory.get(), input.data(), input.size() * sizeof(float), kInputShape, 4, ort::kElementFloat,
          tensor.out()))) {
    return std::unexpected(std::move(*failed));
  }

  // Only the model's first input is fed. The pointer stays valid because the names don't change
  // once the Model is published.
  const char* input_name = model.inputs.front().c_str();
  const ort::Value* inputs[] = {tensor.get()};
  std::vector<const char*> output_names;
  for (const auto& name : model.outputs) output_names.push_back(name.c_str());
  // Null entries ask the library to allocate the results, which then have to be released here.
  std::vector<ort::Value*> outputs(output_names.size(), nullptr);
  // Declared before the run so that the results are released on every return after it, including a
  // failed run that leaves entries null.
  struct ReleaseOutputs {
    const ort::Api& api;
    std::vector<ort::Value*>& values;
    ~ReleaseOutputs() {
      for (ort::Value* value : values)
        if (value) api.get<ort::ReleaseFn<ort::Value>>(ort::kReleaseValue)(value);
    }
  } release_outputs{api, outputs};
  if (auto failed = engine.failure(api.get<ort::RunFn>(ort::kRun)(
          model.session, nullptr, &input_name, inputs, 1, output_names.data(), output_names.size(), outputs.data()))) {
    return std::unexpected(fmt::format("Falló al quitar el fondo: {}", *failed));
  }

  // Every output is computed, but the mask is taken from the last one.
  ort::Value* last = outputs.back();
  int is_tensor = 0;
  if (auto failed = engine.failure(api.get<ort::IsTensorFn>(ort::kIsTensor)(last, &is_tensor))) {
    return std::unexpected(std::move(*failed));
  }
  if (!is_tensor) return std::unexpected(std::string("la última salida del modelo no es un tensor"));
  Owned<ort::TensorTypeAndShapeInfo> shape(api, ort::kReleaseTensorTypeAndShapeInfo);
  if (auto failed =
          engine.failure(api.get<ort::GetTensorTypeAndShapeFn>(ort::kGetTensorTypeAndShape)(last, shape.out()))) {
    return std::unexpected(std::move(*failed));
  }
  int element = 0;
  if (auto failed =
          engine.failure(api.get<ort::GetTensorElementTypeFn>(ort::kGetTensorElementType)(shape.get(), &element))) {
    return std::unexpected(std::move(*failed));
  }
  // The data pointer is cast to float below, so another element type would be read as wrong
  // numbers.
  if (element != ort::kElementFloat) {
    return std::unexpected(std::string("la última salida del modelo no es de números float32"));
  }
  std::size_t rank = 0;
  if (auto failed = engine.failure(api.get<ort::GetDimensionsCountFn>(ort::kGetDimensionsCount)(shape.get(), &rank))) {
    return std::unexpected(std::move(*failed));
  }
  // The rank is asked first because the caller supplies the array for the dimensions.
  std::vector<std::int64_t> dimensions(rank);
  if (auto failed = engine.failure(
          api.get<ort::GetDimensionsFn>(ort::kGetDimensions)(shape.get(), dimensions.data(), dimensions.size()))) {
    return std::unexpected(std::move(*failed));
  }
  // Borrowed from the output value, so it gets no Owned.
  const ort::MemoryInfo* placed = nullptr;
  if (auto failed = engine.failure(api.get<ort::GetTensorMemoryInfoFn>(ort::kGetTensorMemoryInfo)(last, &placed))) {
    return std::unexpected(std::move(*failed));
  }
  int device = -1;
  // This call returns no status; `device` starts at -1 so that an unwritten result is refused.
  api.get<ort::MemoryInfoGetDeviceTypeFn>(ort::kMemoryInfoGetDeviceType)(placed, &device);
  if (device != ort::kDeviceCpu) {
    return std::unexpected(std::string("la última salida del modelo no está en la memoria de la CPU"));
  }
  void* data = nullptr;
  if (auto failed = engine.failure(api.get<ort::GetTensorMutableDataFn>(ort::kGetTensorMutableData)(last, &data))) {
    return std::unexpected(std::move(*failed));
  }

  // Multiplies the dimensions: [1, 1, 1024, 1024] gives 1048576 and passes, while [1, 1, 512, 512]
  // gives 262144 and is refused. A negative dimension counts as no data, and a product too large
  // for size_t stays at the maximum instead of wrapping to a small number.
  std::size_t count = 1;
  for (const std::int64_t dimension : dimensions) {
    if (dimension < 0) {
      count = 0;
      break;
    }
    const auto size = static_cast<std::size_t>(dimension);
    count = size != 0 && count > std::numeric_limits<std::size_t>::max() / size
                ? std::numeric_limits<std::size_t>::max()
                : count * size;
  }
  if (count < kMaskValues) return std::unexpected(std::string("La máscara salió con otro tamaño"));
  // Reads the first 1048576 values even if there are more. The mask is a new vector, made before
  // the output that holds `data` is released.
  return mask_from_logits(std::span<const float>(static_cast<const float*>(data), kMaskValues));
}

std::expected<Image, std::string> BackgroundRemover::remove(const BackgroundSources& sources, const Image& picture) {
  if (auto ready = prepare(sources); !ready) return std::unexpected(std::move(ready.error()));
  std::vector<float> tensor = model_input(picture);
  auto mask = infer(tensor);
  if (!mask) return std::unexpected(std::move(mask.error()));
  return apply_mask(picture, *mask);
}

std::expected<Image, std::string> BackgroundRemover::remove(const BackgroundSources& sources, const fs::path& input) {
  // Set-up comes first, so its error is reported before the file is opened. The overload called at
  // the end runs `prepare` again, which then returns at once.
  if (auto ready = prepare(sources); !ready) return std::unexpected(std::move(ready.error()));
  auto decoded = decode_image_file(input);
  if (!decoded)
    return std::unexpected(fmt::format("No pude abrir {}: {}", lossy_utf8(input.native()), decoded.error()));
  return remove(sources, *decoded);
}

BackgroundRemover& process_background_remover() {
  // Never destroyed: the library's objects live until the process ends.
  static BackgroundRemover* remover = new BackgroundRemover();
  return *remover;
}

BackgroundSources background_sources(AppHandle& app) {
  BackgroundSources sources;
  // Each callback holds its own context, and ensure_tool runs only when `prepare` calls it, not
  // while the sources are put together.
  sources.engine = [context = tools_context(app)] { return ensure_tool(context, onnxruntime_tool(), false); };
  sources.model = [context = tools_context(app)] { return ensure_tool(context, background_model_tool(), false); };
  sources.loader = app.platform().libraries;
  return sources;
}

std::vector<std::uint8_t> mask_from_logits(std::span<const float> logits) {
  std::vector<std::uint8_t> mask(logits.size());
  for (std::size_t i = 0; i < logits.size(); ++i) {
    const float e = std::exp(-logits[i]);
    // A logit of 2 gives 0.881 and the byte 225, and -2 gives 0.119 and 30. For a very negative
    // logit `e` becomes infinite and the result is 0.
    const float s = 1.0f / (e + 1.0f);
    const float t = s * 255.0f;
    // fmax and fmin drop a NaN in favour of the bound, so NaN gives 0.
    const float r = std::fmin(std::fmax(std::round(t), 0.0f), 255.0f);
    mask[i] = static_cast<std::uint8_t>(r);
  }
  return mask;
}

std::vector<float> model_input(const Image& image) {
  const Image rgb = to_rgb8(resize_triangle_float(image, kMaskSide, kMaskSide));
  std::vector<float> input(3 * kMaskValues, 0.0f);
  const std::uint8_t* pixels = rgb.pixels.data();
  for (std::size_t c = 0; c < 3; ++c) {
    float* plane = input.data() + c * kMaskValues;
    // Negated here so that the loop can add it.
    const float mean = -kMean[c];
    const float deviation = kStd[c];
    for (std::size_t i = 0; i < kMaskValues; ++i) {
      // Turns interleaved pixels into planes: the green byte of the first pixel, pixels[1], lands
      // at input[1048576].
      plane[i] = (static_cast<float>(pixels[i * 3 + c]) / 255.0f + mean) / deviation;
    }
  }
  return input;
}

Image apply_mask(const Image& image, std::span<const std::uint8_t> mask) {
  // The mask must hold at least kMaskValues bytes; the copy takes exactly that many without
  // checking.
  Image grey{kMaskSide, kMaskSide, ColorType::grey8,
             std::vector<std::uint8_t>(mask.begin(), mask.begin() + kMaskValues)};
  const Image alpha = resize_triangle_float(grey, image.width, image.height);
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  // RGB pictures are widened straight into the result; the other types go through to_rgba8 below.
  if (image.type == ColorType::rgb8) {
    Image out = image_detail::make_image(image.width, image.height, ColorType::rgba8);
    const std::uint8_t* in = image.pixels.data();
    std::uint8_t* o = out.pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
      o[i * 4] = in[i * 3];
      o[i * 4 + 1] = in[i * 3 + 1];
      o[i * 4 + 2] = in[i * 3 + 2];
      o[i * 4 + 3] = alpha.pixels[i];
    }
    return out;
  }
  Image out = to_rgba8(image);
  // The mask replaces the alpha the picture had; the two aren't combined.
  for (std::size_t i = 0; i < count; ++i) out.pixels[i * 4 + 3] = alpha.pixels[i];
  return out;
}

std::string_view default_image_stem() { return "imagen"; }

}  // namespace velko
