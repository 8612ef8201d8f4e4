#pragma once
// The microphone through WASAPI in shared mode: the default capture
// endpoint of the console role, its mix format as the default
// configuration, read by a capture thread the engine wakes.

#include <windows.h>
// after windows.h
#include <mmreg.h>

#include <expected>
#include <memory>
#include <string>

#include "platform/audio.hpp"

namespace velko {

std::shared_ptr<AudioHost> make_wasapi_audio_host();

// The configuration a mix format stands for: its channels, rate and sample
// format (integer formats by their container size, floats by theirs); an
// error for a format that is neither PCM nor float.
std::expected<InputConfig, std::string> input_config_of_mix_format(const WAVEFORMATEX& format);

}  // namespace velko
