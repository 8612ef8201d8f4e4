#pragma once

#include <atomic>

namespace velko {

// RMS level of the last microphone chunk; 0 when no recording runs.
inline std::atomic<float> MIC_LEVEL{0.0f};

}  // namespace velko
