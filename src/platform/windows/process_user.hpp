#pragma once
// The user a process runs as, for telling the user's own programs from
// other users' (a pipe's other end, a loopback connection's).

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace velko {

// The SID of the user a process runs as, as text; empty when it cannot be
// told.
std::wstring process_user(HANDLE process);

// Whether the process runs as `user` (a SID as text); false when it cannot
// be opened or told, or `user` is empty.
bool runs_as(DWORD process_id, const std::wstring& user);

}  // namespace velko
