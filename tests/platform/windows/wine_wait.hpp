#pragma once
// Waiting in the Windows tests: a condition polled, with this thread's
// messages served meanwhile, until it holds or a deadline passes.

#include <windows.h>

#include <chrono>
#include <thread>

namespace velko::wine {

template <class F>
bool eventually(F ready, std::chrono::seconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::yield();
  }
  return true;
}

inline bool key_held(int virtual_key) {
  return (static_cast<unsigned short>(GetAsyncKeyState(virtual_key)) & 0x8000) != 0;
}

}  // namespace velko::wine
