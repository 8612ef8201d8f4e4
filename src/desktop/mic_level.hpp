#pragma once

#include <atomic>

namespace velko {

// RMS level of the last microphone chunk; 0 when no recording runs.
extern std::atomic<float> MIC_LEVEL;

}  // namespace velko
