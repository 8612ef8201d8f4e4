/*
 * Checks sound recording from the single numeric steps up to whole recordings on a simulated audio
 * device. The first tests call mix-down, resampling, 16-bit conversion and the WAV writer directly
 * with small inputs. The later ones start a recording, push buffers as the device would, take
 * chunks and stop, and a buffer is accepted only while a stream is open. Results arrive as base64
 * and are decoded again, so the checks compare samples and not text. Chunks are at 24 kHz but the
 * final WAV is normally at 16 kHz, so one capture yields two different sample counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "desktop/mic_level.hpp"
#include "desktop/recorder.hpp"
#include "platform/sim/audio_sim.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;

// The error text, or "" for a success.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  // An error with an empty text would look like a success here, so the tests that expect a failure
  // compare with the full message.
  return result ? std::string() : result.error();
}

struct Wav {
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

// Assembles four bytes with the lowest first. They are widened before shifting, since a top byte
// of 128 or more shifted by 24 would not fit an int. There is no range check, so the caller must
// ensure that four bytes exist at the offset.
std::uint32_t read_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::vector<std::int16_t> read_pcm(const std::vector<std::uint8_t>& b, std::size_t from) {
  std::vector<std::int16_t> out;
  // Looks one byte ahead, so an odd byte at the end is ignored instead of being read past the
  // buffer.
  for (std::size_t i = from; i + 1 < b.size(); i += 2) {
    // The pair is joined as an unsigned number first and then reinterpreted, so 0x01 0x80 becomes
    // 0x8001, which is -32767.
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(b[i] | b[i + 1] << 8)));
  }
  return out;
}

// Checks the fixed parts of the 44-byte header and returns rate and samples.
Wav decode_wav(const std::string& base64) {
  const auto bytes = base64_decode(base64);
  EXPECT_TRUE(bytes);
  // A failed EXPECT does not stop the function, so this return keeps the header reads below within
  // the buffer.
  if (!bytes || bytes->size() < 44) return {};
  const auto& b = *bytes;
  const std::string text(b.begin(), b.end());
  EXPECT_EQ(text.substr(0, 4), "RIFF");
  // The size field leaves out the "RIFF" tag and itself, hence 8 less than the whole; the data
  // size further down leaves out all 44 header bytes.
  EXPECT_EQ(read_u32(b, 4), b.size() - 8);
  EXPECT_EQ(text.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(read_u32(b, 16), 16u);
  EXPECT_EQ(read_u32(b, 20), 0x00010001u);  // PCM, one channel
  const std::uint32_t rate = read_u32(b, 24);
  // One channel of two bytes per sample, so 16000 Hz must state 32000 bytes per second.
  EXPECT_EQ(read_u32(b, 28), rate * 2);
  EXPECT_EQ(read_u32(b, 32), 0x00100002u);  // block align 2, 16 bits
  EXPECT_EQ(text.substr(36, 4), "data");
  EXPECT_EQ(read_u32(b, 40), b.size() - 44);
  return Wav{rate, read_pcm(b, 44)};
}

// A chunk is bare samples without a header, so reading starts at byte 0 and the rate has to be
// known by the caller.
std::vector<std::int16_t> decode_chunk(const std::string& base64) {
  const auto bytes = base64_decode(base64);
  EXPECT_TRUE(bytes);
  return bytes ? read_pcm(*bytes, 0) : std::vector<std::int16_t>{};
}

std::vector<float> sine(std::size_t count, std::uint32_t rate, float amplitude) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The phase is computed in double and narrowed at the end. The rate must not be 0, because it
    // is the divisor.
    out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  }
  return out;
}

// ---- mix-down, resampling, conversion, WAV ------------------------------------

TEST(RecorderPieces, MixDown16Bit) {
  struct Case {
    std::vector<std::int16_t> input;
    std::uint16_t channels;
    std::vector<float> expected;
  };
  // 16-bit input is divided by 32767, so -32768 lands slightly below -1. In the first frame 1 and
  // -1 cancel to 0. Zero channels give an empty result instead of a division by zero.
  const std::vector<Case> cases = {
      {{32767, -32767, 16384, 16384}, 2, {0.0f, (16384.0f / 32767.0f + 16384.0f / 32767.0f) / 2.0f}},
      {{-32768, 32767, 0}, 1, {-32768.0f / 32767.0f, 1.0f, 0.0f}},
      // A shorter last frame is still divided by the full channel count.
      {{32767, 32767, 32767}, 2, {1.0f, 0.5f}},
      {{100, 200}, 0, {}},
      {{}, 2, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chunk_input_samples(std::span<const std::int16_t>(c.input), c.channels), c.expected)
        << "channels " << c.channels << ", " << c.input.size() << " samples";
  }
}

TEST(RecorderPieces, MixDownFloat) {
  struct Case {
    std::vector<float> input;
    std::uint16_t channels;
    std::vector<float> expected;
  };
  // In the second row the first frame gives (0.3 + 0.6 + 0.9) / 3 = 0.6, and the lone 0.3 left
  // over is still divided by 3.
  const std::vector<Case> cases = {
      {{0.5f, 0.25f, -1.0f, 1.0f}, 2, {0.375f, 0.0f}},
      {{0.3f, 0.6f, 0.9f, 0.3f}, 3, {0.6f, 0.1f}},
      {{1.5f, -2.0f}, 1, {1.5f, -2.0f}},  // kept out of range until conversion
  };
  for (const auto& c : cases) {
    const auto mono = chunk_input_samples(std::span<const float>(c.input), c.channels);
    ASSERT_EQ(mono.size(), c.expected.size());
    for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_FLOAT_EQ(mono[i], c.expected[i]) << i;
  }
}

TEST(RecorderPieces, ResampleLinear) {
  struct Case {
    std::vector<float> input;
    double step;
    std::size_t count;
    std::vector<float> expected;
  };
  // Output i is read at position i * step, between two neighbours if needed: with a step of 1.5
  // the second value lies halfway between 10 and 20. The count fixes the output length, except
  // that an empty input stays empty.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3, 4, 5, 6}, 3.0, 2, {0, 3}},
      {{0, 1, 2, 3}, 0.5, 8, {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3}},  // past the end the last sample repeats
      {{0, 10, 20}, 1.5, 2, {0, 15}},
      {{4, 8}, 4.0, 3, {4, 8, 8}},  // positions past the end stay on the last sample
      {{}, 2.0, 3, {}},
  };
  for (const auto& c : cases) {
    const auto out = resample_linear(c.input, c.step, c.count);
    ASSERT_EQ(out.size(), c.expected.size()) << "step " << c.step;
    for (std::size_t i = 0; i < out.size(); ++i)
      EXPECT_FLOAT_EQ(out[i], c.expected[i]) << "step " << c.step << " i " << i;
  }
}

TEST(RecorderPieces, SixteenBitConversion) {
  // Values are limited to -1 and 1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5
  // and so 16383. The limit also means that -32768 is not produced, and not a number becomes 0.
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {1.5f, 32767},   {1.0f, 32767},     {-1.0f, -32767}, {-3.0f, -32767}, {0.5f, 16383},
      {-0.5f, -16383}, {0.99999f, 32766}, {0.0f, 0},       {-0.00001f, 0},  {std::nanf(""), 0},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(to_pcm16(input), expected) << input;
}

TEST(RecorderPieces, WavHeaderBytes) {
  const std::vector<float> samples = {1.0f, -1.0f};
  const auto wav = wav_bytes(samples, 16000);
  ASSERT_TRUE(wav);
  // Numbers are stored lowest byte first. 40 is the 36 header bytes after the size field plus 4 of
  // data, 0x3e80 is 16000, 0x7d00 is 32000, and the samples are 32767 and -32767.
  const std::vector<std::uint8_t> expected = {'R',  'I',  'F', 'F', 40,   0,    0, 0, 'W',  'A',  'V',  'E',
                                              'f',  'm',  't', ' ', 16,   0,    0, 0, 1,    0,    1,    0,
                                              0x80, 0x3e, 0,   0,   0x00, 0x7d, 0, 0, 2,    0,    16,   0,
                                              'd',  'a',  't', 'a', 4,    0,    0, 0, 0xff, 0x7f, 0x01, 0x80};
  EXPECT_EQ(*wav, expected);
}

// ---- the recording after the thread ended -------------------------------------

TEST(RecorderPieces, FinishRecording) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<float> samples;
    std::string error;  // empty: a WAV is expected
    std::uint32_t wav_rate = 0;
    std::size_t wav_samples = 0;
  };
  // The background of 0.001 is loud enough not to count as silence but too quiet to count as
  // voice, so the trimming has something to cut.
  const auto voiced = [](std::size_t n, std::size_t from, std::size_t to) {
    std::vector<float> s(n, 0.001f);
    for (std::size_t i = from; i < to; ++i) s[i] = 0.5f;
    return s;
  };
  // A quarter of a second is the shortest accepted length, 12000 samples at 48 kHz, and length is
  // tested before silence. In the trimmed row 0.2 s, or 9600 samples, is kept on both sides: 10400
  // to 39599 is 29199 samples, a third of which is 9733. At the edges the padding stops at the
  // ends of the recording.
  const std::vector<Case> cases = {
      {"0.2 s at 48 kHz", 48000, std::vector<float>(9600, 0.5f), "sin-audio"},
      {"one short of a quarter second", 48000, std::vector<float>(11999, 0.5f), "sin-audio"},
      {"a quarter second", 48000, std::vector<float>(12000, 0.5f), "", 16000, 4000},
      {"silent room", 48000, std::vector<float>(48000, 0.00009f), "sin-microfono"},
      {"silent and short is short", 48000, std::vector<float>(100, 0.0f), "sin-audio"},
      {"nothing at all", 0, {}, "sin-microfono"},
      {"quiet, kept whole", 48000, std::vector<float>(48000, 0.0001f), "", 16000, 16000},
      {"voice 20000-30000 of 60000", 48000, voiced(60000, 20000, 30000), "", 16000, 9733},
      {"voice at the edges", 48000, voiced(60000, 100, 59990), "", 16000, 20000},
      {"44.1 kHz", 44100, std::vector<float>(44100, 0.5f), "", 16000, 16000},
      {"44.1 kHz odd length", 44100, std::vector<float>(30000, 0.5f), "", 16000, 10884},
      {"16 kHz kept at its rate", 16000, std::vector<float>(8000, 0.5f), "", 16000, 8000},
      {"11025 Hz kept at its rate", 11025, std::vector<float>(11025, 0.5f), "", 11025, 11025},
      // floor(16001 / (16001 / 16000)) lands just below 16000 in doubles.
      {"16001 Hz resampled", 16001, std::vector<float>(16001, 0.5f), "", 16000, 15999},
  };
  for (const auto& c : cases) {
    const auto result = finish_recording(c.samples, c.rate);
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(result), c.error) << c.name;
      continue;
    }
    // Ends the test on an unexpected error, because the next line dereferences the result.
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    const Wav wav = decode_wav(*result);
    EXPECT_EQ(wav.rate, c.wav_rate) << c.name;
    EXPECT_EQ(wav.samples.size(), c.wav_samples) << c.name;
  }
}

TEST(RecorderPieces, TrimKeepsTheVoiceAndItsPadding) {
  // At 16 kHz there is no resampling, so the WAV holds the kept samples as they are.
  std::vector<float> s(16000, 0.0f);
  s[0] = 0.001f;  // not silent, below the voice level
  // A rising ramp gives every sample of the voice its own value, so a cut that is off by one shows
  // up in the checks below.
  for (std::size_t i = 8000; i < 9000; ++i) s[i] = static_cast<float>(i) / 16000.0f;
  const Wav wav = decode_wav(finish_recording(s, 16000).value_or(""));
  const std::size_t pad = 3200;
  // From 4800 up to but not including 12199, which is 7399 samples. 3200 is 0.2 s at this rate.
  ASSERT_EQ(wav.samples.size(), (8999 + pad) - (8000 - pad));
  EXPECT_EQ(wav.samples.front(), 0);
  EXPECT_EQ(wav.samples[pad], to_pcm16(s[8000]));
  EXPECT_EQ(wav.samples[pad + 999], to_pcm16(s[8999]));
}

TEST(RecorderPieces, ChunkRates) {
  struct Case {
    std::uint32_t rate;
    std::size_t captured;
    std::size_t expected;
  };
  // Chunks go out at 24 kHz. 961 samples at 48 kHz make 480.5, cut to 480, while 1280 at 16 kHz
  // are stretched to 1920. A rate of 0 gives an empty chunk.
  const std::vector<Case> cases = {
      {24000, 1920, 1920}, {48000, 961, 480},   {48000, 3840, 1920}, {48000, 1, 0},
      {16000, 1280, 1920}, {44100, 3528, 1920}, {0, 100, 0},
  };
  for (const auto& c : cases) {
    // The sine needs a rate to divide by, so the row with rate 0 borrows 48000 for its samples.
    const auto samples = sine(c.captured, c.rate == 0 ? 48000 : c.rate, 0.5f);
    EXPECT_EQ(decode_chunk(encode_chunk(samples, c.rate)).size(), c.expected) << c.rate << " Hz, " << c.captured;
  }
  // At the chunk rate the samples go out unchanged.
  const std::vector<float> exact = {0.5f, -1.5f, 0.25f};
  // The conversion still limits and cuts: -1.5 becomes -32767, and 0.25 * 32767 = 8191.75 becomes
  // 8191.
  EXPECT_EQ(decode_chunk(encode_chunk(exact, 24000)), (std::vector<std::int16_t>{16383, -32767, 8191}));
  EXPECT_EQ(encode_chunk({}, 48000), "");
}

// ---- whole recordings on the scripted device ----------------------------------

class Recorder : public ::testing::Test {
 protected:
  void start_ok() {
    auto started = start_recording(state_, host_);
    ASSERT_TRUE(started) << started.error();
  }
  // The host reports false when no stream is open, so this fails if a test pushes before the start
  // or after the stop.
  void push(const std::vector<float>& samples) { ASSERT_TRUE(host_.push(std::span<const float>(samples))); }

  // Members are destroyed in reverse order, so the host outlives whatever the recorder state still
  // holds of it.
  SimulatedAudioHost host_;
  RecorderState state_;
};

TEST_F(Recorder, StartFailures) {
  using Script = SimulatedAudioHost::Script;
  // Stereo at 48 kHz is an ordinary setting, which leaves the sample format as the one reason for
  // the refusal.
  const auto with_format = [](SampleFormat format) {
    Script s;
    s.config = InputConfig{2, 48000, format};
    return s;
  };
  struct Case {
    Script script;
    std::string error;
  };
  std::vector<Case> cases = {
      {Script{.has_device = false}, "No encontré ningún micrófono"},
      // The speakers' monitor, offered as the input when there is no microphone.
      {Script{.monitor = true}, "sin-microfono"},
      {Script{.config = std::unexpected(std::string("The requested device is no longer available"))},
       "The requested device is no longer available"},
      {Script{.build_error = "Access denied"}, "Access denied"},
      {Script{.start_error = "Device busy"}, "Device busy"},
  };
  for (const auto& [format, name] : {std::pair{SampleFormat::i8, "I8"},
                                     {SampleFormat::i24, "I24"},
                                     {SampleFormat::i32, "I32"},
                                     {SampleFormat::i64, "I64"},
                                     {SampleFormat::u8, "U8"},
                                     {SampleFormat::u16, "U16"},
                                     {SampleFormat::u32, "U32"},
                                     {SampleFormat::u64, "U64"},
                                     {SampleFormat::f64, "F64"}}) {
    // The message names the format, so a new format needs its own name in the list above. Float
    // and 16-bit input are accepted and tested further down.
    cases.push_back({with_format(format), std::string("Formato de micrófono no soportado: ") + name});
  }
  for (const auto& c : cases) {
    host_.set_script(c.script);
    EXPECT_EQ(error_of(start_recording(state_, host_)), c.error);
    EXPECT_FALSE(state_.recording) << c.error;
    // The same host and state serve every row, so the stream of the failed start must be closed
    // before the next script is set.
    EXPECT_TRUE(host_.wait_until_closed(5s)) << c.error;
    EXPECT_EQ(error_of(stop_recording(state_)), "No había grabación en curso") << c.error;
  }
}

TEST_F(Recorder, ThreadEndingWithoutReportIsAClosedChannel) {
  host_.set_script(SimulatedAudioHost::Script{.config_fault = true});
  // The starter waits for a report from the recording thread. If the thread ends without sending
  // one, this has to come back as an error and not as an endless wait.
  EXPECT_EQ(error_of(start_recording(state_, host_)), "receiving on a closed channel");
  EXPECT_FALSE(state_.recording);
}

TEST_F(Recorder, HungDeviceAnswersWithinTheLimit) {
  host_.hold_device();
  // The short limit keeps the test fast. The device is still held when the answer arrives, so the
  // start must give up without waiting for the thread.
  EXPECT_EQ(error_of(start_recording(state_, host_, 50ms)), "El micrófono no respondió a tiempo");
  EXPECT_FALSE(state_.recording);
  // Once the device answers, the abandoned thread closes its stream by itself.
  host_.release_device();
  EXPECT_TRUE(host_.wait_until_closed(10s, 1));
  // And the next start records normally.
  start_ok();
  push(sine(12000, 48000, 0.5f));
  EXPECT_TRUE(stop_recording(state_));
}

TEST_F(Recorder, FloatDeviceChunksAndFinalWav) {
  start_ok();
  // Started but without a buffer so far: an empty text and not an error.
  EXPECT_EQ(take_recording_chunk(state_), "");
  push(sine(3841, 48000, 0.5f));
  EXPECT_EQ(decode_chunk(take_recording_chunk(state_)).size(), 1920u);  // the odd sample is dropped
  EXPECT_EQ(take_recording_chunk(state_), "");                          // nothing new
  push(sine(3840, 48000, 0.5f));
  EXPECT_EQ(decode_chunk(take_recording_chunk(state_)).size(), 1920u);
  // Brings the total to exactly 48000 samples, one second. The final WAV must have 16000 samples,
  // so taking chunks does not remove anything from the recording.
  push(sine(48000 - 7681, 48000, 0.5f));
  const auto wav = stop_recording(state_);
  ASSERT_TRUE(wav) << wav.error();
  const Wav decoded = decode_wav(*wav);
  EXPECT_EQ(decoded.rate, 16000u);
  EXPECT_EQ(decoded.samples.size(), 16000u);
  EXPECT_EQ(take_recording_chunk(state_), "");
  EXPECT_EQ(error_of(stop_recording(state_)), "No había grabación en curso");
}

TEST_F(Recorder, SixteenBitStereoDeviceIsMixedDown) {
  host_.set_script(SimulatedAudioHost::Script{.config = InputConfig{2, 16000, SampleFormat::i16}});
  start_ok();
  std::vector<std::int16_t> frames;
  for (int i = 0; i < 4000; ++i) {
    frames.push_back(16384);
    // The second channel alternates between 0 and full negative, so neighbouring frames average to
    // about 0.25 and -0.25. Mixing up the channels or the frame order would change the first two
    // samples.
    frames.push_back(static_cast<std::int16_t>(i % 2 == 0 ? 0 : -32768));
  }
  ASSERT_TRUE(host_.push(std::span<const std::int16_t>(frames)));
  const Wav wav = decode_wav(stop_recording(state_).value_or(""));
  EXPECT_EQ(wav.rate, 16000u);
  ASSERT_EQ(wav.samples.size(), 4000u);
  EXPECT_EQ(wav.samples[0], to_pcm16(16384.0f / 32767.0f / 2.0f));
  EXPECT_EQ(wav.samples[1], to_pcm16((16384.0f / 32767.0f - 32768.0f / 32767.0f) / 2.0f));
}

TEST_F(Recorder, SecondStartKeepsTheRunningRecording) {
  start_ok();
  push(std::vector<float>(2400, 0.25f));
  // Succeeds without touching the device. The stream count stays at 1 and the samples pushed
  // before are kept.
  start_ok();
  EXPECT_EQ(host_.streams_built(), 1);
  push(std::vector<float>(2400, 0.25f));
  // 2400 + 2400 samples at 48 kHz are 2400 at the chunk rate. A restart would have left half of
  // them.
  EXPECT_EQ(decode_chunk(take_recording_chunk(state_)).size(), 2400u);  // both buffers, from the start
  push(std::vector<float>(7200, 0.25f));
  const Wav wav = decode_wav(stop_recording(state_).value_or(""));
  EXPECT_EQ(wav.samples.size(), 4000u);
}

TEST_F(Recorder, LevelFollowsTheLastBuffer) {
  start_ok();
  push({0.5f, -0.5f, 0.5f, -0.5f});
  // The level is the root of the mean square, so alternating signs do not cancel out. The variable
  // is global and not part of the state object.
  EXPECT_FLOAT_EQ(MIC_LEVEL.load(), 0.5f);
  push({0.3f, 0.4f});
  EXPECT_FLOAT_EQ(MIC_LEVEL.load(), std::sqrt((0.09f + 0.16f) / 2.0f));
  push({});  // an empty buffer leaves the level as it was
  EXPECT_FLOAT_EQ(MIC_LEVEL.load(), std::sqrt((0.09f + 0.16f) / 2.0f));
  // Six samples are far too short, so the stop fails, yet it must still close the stream and set
  // the level back to 0.
  EXPECT_EQ(error_of(stop_recording(state_)), "sin-audio");
  EXPECT_EQ(MIC_LEVEL.load(), 0.0f);
  EXPECT_FALSE(host_.push(std::span<const float>(std::vector<float>{0.5f})));  // the stream is gone
}

TEST_F(Recorder, StreamErrorIsPrintedAndRecordingGoesOn) {
  start_ok();
  push(std::vector<float>(6000, 0.5f));
  // Capturing surrounds just the raised error, so the comparison covers that one line including
  // its line break.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(host_.raise_error("Connection terminated"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error de micrófono: Connection terminated\n");
  push(std::vector<float>(6000, 0.5f));
  const Wav wav = decode_wav(stop_recording(state_).value_or(""));
  // 12000 samples at 48 kHz, half of them from before the error. Losing either half would give
  // less than a quarter of a second and no WAV.
  EXPECT_EQ(wav.samples.size(), 4000u);
}

TEST_F(Recorder, StopsAfterFailuresLeaveNothingBehind) {
  // Two ways for a stop to fail, too short and silent, run one after the other on the same state.
  for (const auto& [samples, error] : {std::pair{std::vector<float>(100, 0.5f), "sin-audio"},
                                       std::pair{std::vector<float>(48000, 0.0f), "sin-microfono"}}) {
    start_ok();
    push(samples);
    EXPECT_EQ(error_of(stop_recording(state_)), error);
    EXPECT_FALSE(state_.recording);
    EXPECT_TRUE(host_.wait_until_closed(5s));
    // The samples of the failed recording must be gone, or they would turn up in the first chunk
    // of the next one.
    EXPECT_EQ(take_recording_chunk(state_), "");
  }
  // One stream per start. A lower count would mean that the second start was taken for a recording
  // still running.
  EXPECT_EQ(host_.streams_built(), 2);
}

}  // namespace
}  // namespace velko
