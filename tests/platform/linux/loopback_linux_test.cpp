#include "platform/linux/loopback_linux.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velko {
namespace {

using namespace std::chrono_literals;

// A connected client socket, or -1 when the connection was refused.
int connect_to(std::uint16_t port) {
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
  EXPECT_EQ(connection->read_some(std::span(buffer, 0), 10s), 0u);

  ASSERT_TRUE(connection->write_all("respuesta"));
  connection.reset();
  std::string answer;
  for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(answer, "respuesta");
  ::close(client);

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
  while (!(arrived = connection->read_arrived(buffer)).ended && std::chrono::steady_clock::now() < deadline) {
    got.append(buffer, arrived.count);
    if (arrived.count == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(arrived.ended);
  EXPECT_EQ(got, "hola");
}

}  // namespace
}  // namespace velko
