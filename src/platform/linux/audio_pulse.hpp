#pragma once
// The microphone through PulseAudio (or PipeWire's PulseAudio server): the
// default source in its own sample format and rate, read in small pieces.

#include <memory>

#include "platform/audio.hpp"

namespace velko {

std::shared_ptr<AudioHost> make_pulse_audio_host();

}  // namespace velko
