#pragma once
// Per-program audio sessions through PulseAudio: the sink inputs of every
// sink, their linear volume, and a peak meter per sink input on its sink's
// monitor.

#include <memory>

#include "platform/media.hpp"

namespace velko {

std::shared_ptr<AudioSessionFacility> make_pulse_audio_sessions();

}  // namespace velko
