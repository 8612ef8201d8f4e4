// A loopback listener on Winsock: a port of its own, connections taken
// without blocking, reads with a limit, a peer of this user told as such,
// and refusals once it is dropped.

#include <winsock2.h>

#include <iphlpapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/windows/loopback_windows.hpp"
#include "wine_check.hpp"

namespace {

// Makes a blocking connection to this machine. The caller owns the socket and must close it; on
// failure it is closed here and INVALID_SOCKET is returned.
SOCKET connect_to(std::uint16_t port) {
  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(client);
    return INVALID_SOCKET;
  }
  return client;
}

// Whether the system's TCP table names the process that holds a socket:
// this one for its own listener. Wine's names none (every owner reads 0).
bool table_names_owners(std::uint16_t listener_port) {
  std::vector<unsigned char> table(1 << 16);
  // The size is given in bytes. If the table needs more than these 65536, the call fails and the
  // answer is false.
  auto size = static_cast<DWORD>(table.size());
  if (::GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
    return false;
  const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const auto& row = rows->table[i];
    // The table keeps the port in network byte order in the low 16 bits, and the upper bits may
    // hold anything. Port 8080 (0x1F90) reads as 0x901F on a little-endian machine, so the wanted
    // port is swapped and the row's value cut to 16 bits.
    if (static_cast<std::uint16_t>(row.dwLocalPort) == ::htons(listener_port))
      return row.dwOwningPid == ::GetCurrentProcessId();
  }
  return false;
}

}  // namespace

// Plays both ends of one connection on a single thread, so no step may wait for something the
// other end does later. The first listener stays until the end, where dropping it shows that its
// port is given up.
int test_loopback_windows() {
  using namespace velko;
  using namespace std::chrono_literals;
  wine::Check check("loopback_windows");
  auto network = make_windows_loopback_network();
  auto listener = network->listen();
  if (!check.that(listener.has_value(), "a listener is made")) return check.result();
  const std::uint16_t port = (*listener)->port();
  check.that(port != 0, "on a port the system chose");
  auto none = (*listener)->accept_pending();
  // There are two levels here: an error would make `none` itself false, while an empty queue is a
  // success that holds a null pointer.
  check.that(none && !*none, "no connection waiting: null at once");

  const SOCKET client = connect_to(port);
  if (!check.that(client != INVALID_SOCKET, "a client connects")) return check.result();
  std::unique_ptr<LoopbackConnection> connection;
  // accept_pending does not wait, so it is repeated for up to ten seconds. An error leaves the
  // loop with `connection` still null, which the next check reports.
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !connection && std::chrono::steady_clock::now() < deadline;) {
    auto taken = (*listener)->accept_pending();
    if (!taken) break;
    connection = std::move(*taken);
  }
  if (!check.that(connection != nullptr, "the waiting connection is taken")) return check.result();

  // Where the table names no owner, no peer can be told as the user's:
  // none is.
  const auto own = connection->peer_is_own_user();
  // What to expect depends on the system, so the table is read separately and decides between
  // "own" and "not own".
  const bool named = table_names_owners(port);
  check.equal(own.has_value() ? std::string(*own ? "own" : "not own") : own.error(),
              std::string(named ? "own" : "not own"), "a client of this process is this user's");
  if (!named) check.skip("the TCP table names no owning process (Wine); the peer's user is verified on Windows");

  char buffer[64];
  // Zero bytes mean either that the limit passed or that the peer closed; here the client is still
  // open, so it is the limit.
  check.equal(connection->read_some(buffer, 50ms), std::size_t{0}, "nothing sent: the limit ends the read");
  ::send(client, "GET /?code=1 HTTP/1.1\r\n", 23, 0);
  std::string got;
  // TCP keeps no message borders, so the 23 bytes may come in pieces and are gathered until
  // complete. A zero read ends the loop and leaves the comparison to fail.
  while (got.size() < 23) {
    const std::size_t n = connection->read_some(buffer, 10s);
    if (n == 0) break;
    got.append(buffer, n);
  }
  check.equal(got, std::string("GET /?code=1 HTTP/1.1\r\n"), "what the client sent is read");
  // The client starts reading only after this returns, so the write has to finish with nobody
  // draining the other end.
  check.that(connection->write_all(std::string(200000, 'a')).has_value(), "a long answer is written whole");
  std::size_t answered = 0;
  for (int n = 1; n > 0 && answered < 200000;) {
    char chunk[65536];
    n = ::recv(client, chunk, sizeof chunk, 0);
    if (n > 0) answered += static_cast<std::size_t>(n);
  }
  check.equal(answered, std::size_t{200000}, "and the client gets all of it");
  ::closesocket(client);
  // The long limit tells the two meanings of zero apart in practice: a closed peer should end the
  // read well before ten seconds.
  check.equal(connection->read_some(buffer, 10s), std::size_t{0}, "a closed peer reads as the end");

  auto second = network->listen();
  // Both listeners are alive at this point, so the system cannot hand out the same port twice.
  check.that(second && (*second)->port() != port, "a second listener gets a port of its own");
  // This destroys the listener inside the result; the second one stays open, so the refusal
  // concerns the first port alone.
  listener->reset();
  const SOCKET refused = connect_to(port);
  check.that(refused == INVALID_SOCKET, "a dropped listener refuses connections");
  if (refused != INVALID_SOCKET) ::closesocket(refused);
  return check.result();
}
