// The recorder's heavy steps: the end of a 60 s recording at 48 kHz (trim,
// resampling to 16 kHz, WAV, base64), one 80 ms chunk, and the linear
// resampling beside sox converting the same samples.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "desktop/recorder.hpp"

namespace {

// Times the recorder's finishing, chunk encoding and linear resampling on a synthetic two-tone
// signal, and sox converting the same samples. voice_like computes the signal from a formula, so
// the input is the same on each run; minute_at_48k keeps one 60 s copy for the long benchmarks,
// while the chunk benchmark makes its own short one. The sox path goes through raw files and a
// shell command, so its time includes process start and file access, which the in-process
// benchmarks don't pay.
std::vector<float> voice_like(std::size_t count, std::uint32_t rate) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    out[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                0.1 * std::sin(2.0 * std::numbers::pi * 1234.0 * t));
  }
  return out;
}

const std::vector<float>& minute_at_48k() {
  // Built on the first call and then kept: 60 * 48000 = 2,880,000 floats. Callers fetch it before
  // their timed loop, so building it isn't measured.
  static const std::vector<float> samples = voice_like(60 * 48000, 48000);
  return samples;
}

void BM_StopRecording60sAt48k(benchmark::State& state) {
  const auto& samples = minute_at_48k();
  for (auto _ : state) {
    auto wav = velko::finish_recording(samples, 48000);
    benchmark::DoNotOptimize(wav);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}
BENCHMARK(BM_StopRecording60sAt48k)->Unit(benchmark::kMillisecond);

void BM_TakeRecordingChunk80msAt48k(benchmark::State& state) {
  // 3840 / 48000 = 0.08 s of sound.
  const auto samples = voice_like(3840, 48000);
  for (auto _ : state) {
    auto chunk = velko::encode_chunk(samples, 48000);
    benchmark::DoNotOptimize(chunk);
  }
}
BENCHMARK(BM_TakeRecordingChunk80msAt48k)->Unit(benchmark::kMicrosecond);

void BM_ResampleLinear60sTo16k(benchmark::State& state) {
  const auto& samples = minute_at_48k();
  for (auto _ : state) {
    // 48000 / 16000 = 3.0, and 2,880,000 / 3 = 960,000 samples is one minute at 16 kHz.
    auto out = velko::resample_linear(samples, 3.0, samples.size() / 3);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ResampleLinear60sTo16k)->Unit(benchmark::kMillisecond);

// sox reading the same 32-bit float samples from a file and writing 16 kHz
// floats; `effect` picks its resampler quality.
void sox_resample(benchmark::State& state, const char* effect) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) {
    state.SkipWithError("sox is not installed");
    return;
  }
  const auto folder = std::filesystem::temp_directory_path() / fmt::format("velko-recorder-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);
  const auto input = folder / "in.f32";
  const auto output = folder / "out.f32";
  {
    // The inner block closes the file, and so flushes it, before sox reads it.
    const auto& samples = minute_at_48k();
    std::ofstream file(input, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  // Raw files carry no header, so rate, encoding, width and channels are spelled out. The trailing
  // 16000 completes the effect, as in "rate -q 16000".
  const std::string command =
      fmt::format("sox -t raw -r 48000 -e floating-point -b 32 -c 1 '{}' -t raw -e floating-point -b 32 '{}' {} 16000",
                  input.string(), output.string(), effect);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed");
      break;
    }
  }
  std::filesystem::remove_all(folder);
}
// The work happens in a child process, whose processor time isn't counted as this one's, so wall
// time is used.
BENCHMARK_CAPTURE(sox_resample, default_quality, "rate")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(sox_resample, quick, "rate -q")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
