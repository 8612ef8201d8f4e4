#pragma once
// The launcher the file commands hand things to: the platform's.

#include "host/app_handle.hpp"
#include "platform/launcher.hpp"

namespace velko {

Launcher& launcher_for(AppHandle& app);

}  // namespace velko
