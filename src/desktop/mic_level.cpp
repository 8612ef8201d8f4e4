#include "desktop/mic_level.hpp"

namespace velko {

std::atomic<float> MIC_LEVEL{0.0f};

}  // namespace velko
