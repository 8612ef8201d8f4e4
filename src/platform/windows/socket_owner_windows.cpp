#include "platform/windows/socket_owner_windows.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/windows/process_user.hpp"
#include "platform/windows/win32_text.hpp"

namespace velko {
namespace {

// The connection as the table shows the peer's row: the peer's address and
// port are the row's local ones, ours its remote ones (all in network order,
// as the table keeps them).
struct PeerRow {
  std::uint32_t peer_address;
  std::uint16_t peer_port;
  std::uint32_t our_address;
  std::uint16_t our_port;
};

// One of the system's TCP tables of connections with their owning
// processes, read whole (it may grow between the size asked and the read).
std::expected<std::vector<unsigned char>, DWORD> tcp_table(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (;;) {
    const DWORD result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                               TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(result);
    table.resize(size + 4096);
    size = static_cast<DWORD>(table.size());
  }
}

std::optional<DWORD> ipv4_owner(const std::vector<unsigned char>& bytes, const PeerRow& row) {
  if (bytes.size() < sizeof(MIB_TCPTABLE_OWNER_PID)) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& entry = table->table[i];
    if (entry.dwLocalAddr == row.peer_address && static_cast<std::uint16_t>(entry.dwLocalPort) == row.peer_port &&
        entry.dwRemoteAddr == row.our_address && static_cast<std::uint16_t>(entry.dwRemotePort) == row.our_port) {
      return entry.dwOwningPid;
    }
  }
  return std::nullopt;
}

bool is_mapped(const UCHAR (&address)[16], std::uint32_t ipv4) {
  static constexpr UCHAR kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(address, kPrefix, sizeof kPrefix) == 0 && std::memcmp(address + 12, &ipv4, 4) == 0;
}

// A dual-stack socket connected to a mapped IPv4 address is kept in the
// IPv6 table.
std::optional<DWORD> mapped_owner(const std::vector<unsigned char>& bytes, const PeerRow& row) {
  if (bytes.size() < sizeof(MIB_TCP6TABLE_OWNER_PID)) return std::nullopt;
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& entry = table->table[i];
    if (is_mapped(entry.ucLocalAddr, row.peer_address) &&
        static_cast<std::uint16_t>(entry.dwLocalPort) == row.peer_port &&
        is_mapped(entry.ucRemoteAddr, row.our_address) &&
        static_cast<std::uint16_t>(entry.dwRemotePort) == row.our_port) {
      return entry.dwOwningPid;
    }
  }
  return std::nullopt;
}

std::expected<std::optional<DWORD>, DWORD> peer_process(const PeerRow& row) {
  auto ipv4 = tcp_table(AF_INET);
  if (!ipv4) return std::unexpected(ipv4.error());
  if (auto owner = ipv4_owner(*ipv4, row)) return owner;
  auto ipv6 = tcp_table(AF_INET6);
  if (!ipv6) return std::unexpected(ipv6.error());
  return mapped_owner(*ipv6, row);
}

}  // namespace

std::expected<bool, std::string> tcp_peer_is_own_user(SOCKET socket) {
  sockaddr_in ours{};
  sockaddr_in theirs{};
  int our_size = sizeof ours;
  int their_size = sizeof theirs;
  // A peer that reset the connection before it was accepted has no
  // address any more: nobody is there to answer.
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&ours), &our_size) != 0 ||
      ::getpeername(socket, reinterpret_cast<sockaddr*>(&theirs), &their_size) != 0) {
    return false;
  }
  if (ours.sin_family != AF_INET || theirs.sin_family != AF_INET) return false;
  const PeerRow row{theirs.sin_addr.s_addr, theirs.sin_port, ours.sin_addr.s_addr, ours.sin_port};
  const auto owner = peer_process(row);
  if (!owner) return std::unexpected(windows_error_text(owner.error()));
  if (!*owner) return false;
  if (**owner == ::GetCurrentProcessId()) return true;
  // Another user's process cannot be opened by this one, unless this one
  // runs elevated; its token then names its user.
  static const std::wstring own = process_user(::GetCurrentProcess());
  return runs_as(**owner, own);
}

}  // namespace velko
