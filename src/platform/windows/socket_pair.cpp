#include "platform/windows/socket_pair.hpp"

namespace velko::win {

bool loopback_socket_pair(SOCKET& reading, SOCKET& writing) {
  reading = writing = INVALID_SOCKET;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (ok) {
    writing = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ok = writing != INVALID_SOCKET && ::connect(writing, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (ok) {
    // Only the connection just made may be taken: another local program
    // could have raced to connect to the listener first.
    sockaddr_in mine{}, peer{};
    int mine_length = sizeof mine, peer_length = sizeof peer;
    reading = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    ok = reading != INVALID_SOCKET && ::getsockname(writing, reinterpret_cast<sockaddr*>(&mine), &mine_length) == 0 &&
         mine.sin_port == peer.sin_port && mine.sin_addr.s_addr == peer.sin_addr.s_addr;
  }
  ::closesocket(listener);
  if (ok) {
    // Neither end waits: a full pair already says that a wake-up is pending,
    // and the reader takes what is there. FIONBIO's value exceeds LONG_MAX;
    // the call takes it as a long all the same.
    u_long nonblocking = 1;
    ok = ::ioctlsocket(reading, static_cast<long>(FIONBIO), &nonblocking) == 0 &&
         ::ioctlsocket(writing, static_cast<long>(FIONBIO), &nonblocking) == 0;
  }
  if (!ok) {
    if (reading != INVALID_SOCKET) ::closesocket(reading);
    if (writing != INVALID_SOCKET) ::closesocket(writing);
    reading = writing = INVALID_SOCKET;
  }
  return ok;
}

}  // namespace velko::win
