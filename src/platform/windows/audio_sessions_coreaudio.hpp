#pragma once
// Per-program audio sessions through Core Audio: the sessions of the
// default render endpoint (console role) that have both a volume control
// and a peak meter, named by their instance identifiers and attributed to
// the module name of their process.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media.hpp"

namespace velko {

std::shared_ptr<AudioSessionFacility> make_coreaudio_sessions();

// The lower-cased file name of the process's main module ("spotify.exe");
// empty when the process cannot be opened or read.
std::string process_exe_name(std::uint32_t pid);

}  // namespace velko
