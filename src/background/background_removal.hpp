#pragma once
// Background removal: a segmentation model run in ONNX Runtime, a library
// loaded at run time through its C API. The library, the environment and
// the model session are set up once and kept for every later removal.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/image/image.hpp"
#include "platform/library_loader.hpp"

namespace velko {

class AppHandle;

inline constexpr std::uint32_t kMaskSide = 1024;
inline constexpr std::size_t kMaskValues = std::size_t{kMaskSide} * kMaskSide;

// Where the two downloaded files come from (`ensure_tool` of the rows
// "onnxruntime" and "fondo") and how the library is loaded.
struct BackgroundSources {
  std::function<std::expected<std::filesystem::path, std::string>()> engine;
  std::function<std::expected<std::filesystem::path, std::string>()> model;
  std::shared_ptr<LibraryLoader> loader;
};
BackgroundSources background_sources(AppHandle& app);

// Each logit through the logistic function to 0..255: 0 gives 128, NaN 0.
std::vector<std::uint8_t> mask_from_logits(std::span<const float> logits);

// The model's input: the image stretched to 1024 x 1024 by the triangle
// filter, as 8-bit RGB, normalised per channel, planes red, green, blue.
std::vector<float> model_input(const Image& image);

// The picture at full size as 8-bit RGBA whose alpha is the 1024 x 1024
// mask stretched back to the picture's size.
Image apply_mask(const Image& image, std::span<const std::uint8_t> mask);

std::string_view default_image_stem();

class BackgroundRemover {
 public:
  BackgroundRemover();
  ~BackgroundRemover();
  BackgroundRemover(const BackgroundRemover&) = delete;
  BackgroundRemover& operator=(const BackgroundRemover&) = delete;

  // The picture with its background made transparent; the first call
  // fetches and loads what it needs.
  std::expected<Image, std::string> remove(const BackgroundSources& sources, const Image& picture);
  // The same for the picture a file holds, decoded after the start-up.
  std::expected<Image, std::string> remove(const BackgroundSources& sources, const std::filesystem::path& input);

  // Loads the library, the environment and the session unless they are there.
  std::expected<void, std::string> prepare(const BackgroundSources& sources);

 private:
  struct Engine;
  struct Model;
  std::expected<void, std::string> load_engine(const BackgroundSources& sources, const std::filesystem::path& path);
  std::expected<std::vector<std::uint8_t>, std::string> infer(std::vector<float>& input);

  std::mutex setup_mutex_;  // one start-up at a time: one environment per process
  std::unique_ptr<Engine> engine_;
  std::atomic<Model*> model_{nullptr};
};

// The process's remover, whose environment and session live as long as it.
BackgroundRemover& process_background_remover();

}  // namespace velko
