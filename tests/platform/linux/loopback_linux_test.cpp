/*
 * Exercises the loopback listener and its connections with real sockets in one process. A test
 * makes a listener, connects a plain client to its port, takes the accepted connection by polling,
 * and then reads, writes or asks who owns the peer. Clients can connect before anything is
 * accepted, because the kernel completes the handshake and queues the connection. The ownership
 * test also needs sockets belonging to another user, which a forked child creates and passes back
 * over a socket pair.
 */
#include "platform/linux/loopback_linux.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

namespace velko {
namespace {

using namespace std::chrono_literals;

// A connected client socket, or -1 when the connection was refused.
int connect_to(std::uint16_t port) {
  // The caller owns the returned descriptor and closes it; on failure it is closed here.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Polls, because accept_pending does not wait: an empty pointer means nothing is pending, while an
// error is a test failure. Returns null when the limit passes, so callers check the result before
// using it.
std::unique_ptr<LoopbackConnection> accept_within(LoopbackListener& listener, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto accepted = listener.accept_pending();
    EXPECT_TRUE(accepted) << accepted.error();
    if (accepted && *accepted) return std::move(*accepted);
    std::this_thread::sleep_for(5ms);
  }
  return nullptr;
}

TEST(LoopbackLinux, ListensOnLoopbackAcceptsWithoutWaitingAndReadsWithALimit) {
  auto network = make_loopback_network();
  auto listener = network->listen();
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = (*listener)->port();
  EXPECT_NE(port, 0);

  // No client has connected yet, and that has to be a success holding a null pointer, not an
  // error.
  auto none = (*listener)->accept_pending();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr) << "nothing pending answers at once";

  const int client = connect_to(port);
  ASSERT_GE(client, 0);
  auto connection = accept_within(**listener, 10s);
  ASSERT_NE(connection, nullptr);

  char buffer[16];
  // Nothing sent yet: the limit passes and nothing is read.
  EXPECT_EQ(connection->read_some(buffer, 30ms), 0u);
  ASSERT_EQ(::send(client, "hola", 4, 0), 4);
  const std::size_t got = connection->read_some(buffer, 10s);
  EXPECT_EQ(std::string(buffer, got), "hola");
  // A buffer of no size also gives 0, though the connection is still open.
  EXPECT_EQ(connection->read_some(std::span(buffer, 0), 10s), 0u);

  ASSERT_TRUE(connection->write_all("respuesta"));
  // Destroying the connection closes its socket. The client's recv loop below relies on that, as
  // it ends only when recv returns 0 or fails.
  connection.reset();
  std::string answer;
  for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(answer, "respuesta");
  ::close(client);

  // Destroys the listener itself, not just the result that wraps it, so the port stops listening.
  listener->reset();
  EXPECT_EQ(connect_to(port), -1) << "a closed listener refuses connections";
}

TEST(LoopbackLinux, APeerThatClosesEndsTheReading) {
  auto listener = make_loopback_network()->listen();
  ASSERT_TRUE(listener);
  const int client = connect_to((*listener)->port());
  ASSERT_GE(client, 0);
  auto connection = accept_within(**listener, 10s);
  ASSERT_NE(connection, nullptr);
  ::close(client);
  char buffer[8];
  // read_some gives 0 for a closed peer just as for a passed limit; read_arrived, tested next,
  // tells the two apart through its ended flag.
  EXPECT_EQ(connection->read_some(buffer, 10s), 0u);
}

TEST(LoopbackLinux, WhatHasArrivedIsTakenWithoutWaitingAndAClosedPeerEndsIt) {
  auto listener = make_loopback_network()->listen();
  ASSERT_TRUE(listener);
  const int client = connect_to((*listener)->port());
  ASSERT_GE(client, 0);
  auto connection = accept_within(**listener, 10s);
  ASSERT_NE(connection, nullptr);
  char buffer[16];
  auto nothing = connection->read_arrived(buffer);
  EXPECT_EQ(nothing.count, 0u);
  EXPECT_FALSE(nothing.ended) << "a silent peer is not an ended one";
  ASSERT_EQ(::send(client, "hola", 4, 0), 4);
  ::close(client);
  // The bytes come before the end, however the reads fall.
  std::string got;
  LoopbackConnection::Arrived arrived;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The reading that reports the end leaves the loop before its bytes are appended, so the test
  // expects the end to come alone, after a reading that carried the data. The deadline stops the
  // loop if no end is ever reported.
  while (!(arrived = connection->read_arrived(buffer)).ended && std::chrono::steady_clock::now() < deadline) {
    got.append(buffer, arrived.count);
    if (arrived.count == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(arrived.ended);
  EXPECT_EQ(got, "hola");
}

constexpr uid_t kOtherUser = 65534;  // nobody

// A TCP socket of `family`, made by a child process that runs as `uid` and
// hands it over: the system records its maker as its owner. -1 when it
// could not be made.
// A one-byte message with room for one descriptor.
struct DescriptorMessage {
  // The header points into this same object, which is why copying is deleted: a copy would still
  // point at the original's buffers.
  DescriptorMessage() {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;

  // On a stream socket a descriptor has to travel with at least one byte of ordinary data.
  char byte = 's';
  iovec part{&byte, 1};
  // The CMSG macros treat this buffer as a cmsghdr, so it needs that type's alignment, and
  // CMSG_SPACE counts the padding as well.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

int socket_made_by(uid_t uid, int family) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  // Changing user in a child leaves the test's own process, and so the listener's owner, as it
  // was.
  const pid_t child = ::fork();
  if (child == 0) {
    // The user id goes last: once it is given up, the process no longer has the right to change
    // its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(10);
    int made = ::socket(family, SOCK_STREAM, 0);
    if (made < 0) ::_exit(11);
    DescriptorMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN is the length without the trailing padding, unlike the CMSG_SPACE that sized the
    // buffer.
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &made, sizeof made);
    ::_exit(::sendmsg(pair[1], &sent.message, 0) == 1 ? 0 : 12);
  }
  ::close(pair[1]);
  DescriptorMessage received;
  int got = -1;
  // The parent has closed its copy of the sending end, so a child that exits without sending makes
  // recvmsg return 0 instead of blocking, and got stays -1.
  if (::recvmsg(pair[0], &received.message, MSG_CMSG_CLOEXEC) == 1) {
    if (cmsghdr* header = CMSG_FIRSTHDR(&received.message); header != nullptr && header->cmsg_type == SCM_RIGHTS)
      std::memcpy(&got, CMSG_DATA(header), sizeof got);
  }
  ::close(pair[0]);
  // Waiting reaps the child and ensures that its copy of the socket is gone, leaving the caller
  // with the only one.
  int status = 0;
  ::waitpid(child, &status, 0);
  return got;
}

bool connect_socket(int fd, int family, std::uint16_t port) {
  if (family == AF_INET6) {
    // A dual-stack socket reaching the IPv4 listener by its mapped address.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Ends a client's side at once with a reset (no lingering).
void reset(int fd) {
  // Lingering switched on with a time of zero makes close drop the connection with a reset instead
  // of the usual orderly end.
  const linger at_once{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  ::close(fd);
}

TEST(LoopbackLinux, TellsAPeerOfThisUserFromAnotherUsersAndFromOneNobodyHolds) {
  // When the client's socket goes away: after ownership was asked, between the accept and the
  // question, or while the connection still waits to be accepted.
  enum class End { after_the_look, before_the_look, reset_before_the_accept };
  struct Row {
    std::string label;
    std::function<int()> make;  // the client's socket, not yet connected
    int family;
    End end;
    bool own;
  };
  const auto own_socket = [](int family) {
    // The family is captured by value because the closure runs later, when the outer call's
    // parameter no longer exists.
    return [family] { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); };
  };
  // In the last two rows this user made the socket but no longer holds it when the question is
  // asked, so the expected answer is false.
  std::vector<Row> rows = {
      {"this user's, IPv4", own_socket(AF_INET), AF_INET, End::after_the_look, true},
      {"this user's, dual-stack", own_socket(AF_INET6), AF_INET6, End::after_the_look, true},
      {"this user's, closed", own_socket(AF_INET), AF_INET, End::before_the_look, false},
      {"this user's, reset before it was accepted", own_socket(AF_INET), AF_INET, End::reset_before_the_accept, false},
  };
  if (::geteuid() == 0) {
    rows.push_back({"another user's, IPv4", [] { return socket_made_by(kOtherUser, AF_INET); }, AF_INET,
                    End::after_the_look, false});
    rows.push_back({"another user's, dual-stack", [] { return socket_made_by(kOtherUser, AF_INET6); }, AF_INET6,
                    End::after_the_look, false});
  } else {
    std::cout << "# SKIP the rows of another user: making a socket of another uid needs root\n";
  }
  auto listener = make_loopback_network()->listen();
  ASSERT_TRUE(listener) << listener.error();
  // One listener serves the rows in turn. Each connection is accepted before the next client
  // connects, so it belongs to the row being checked.
  for (const auto& row : rows) {
    const int client = row.make();
    ASSERT_GE(client, 0) << row.label;
    ASSERT_TRUE(connect_socket(client, row.family, (*listener)->port())) << row.label;
    if (row.end == End::reset_before_the_accept) reset(client);
    auto connection = accept_within(**listener, 10s);
    ASSERT_NE(connection, nullptr) << row.label;
    if (row.end == End::before_the_look) ::close(client);
    const auto own = connection->peer_is_own_user();
    // The result has two layers: it must be an answer and not an error, even for a vanished peer,
    // and only then is its value compared.
    ASSERT_TRUE(own) << row.label << ": " << own.error();
    EXPECT_EQ(*own, row.own) << row.label;
    if (row.end == End::after_the_look) ::close(client);
  }
}

}  // namespace
}  // namespace velko
