// Cover addresses: local files and https downloads from a loopback TLS
// server (openssl s_server) with a certificate made here.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/cover_fetch.hpp"

namespace velko {
namespace {

namespace fs = std::filesystem;

// A pattern and not a constant fill, so shifted or lost bytes show up: values wrap at 256, as
// index 37 gives 259, stored as 3.
std::vector<std::uint8_t> bytes_of(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(i * 7);
  return out;
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each test gets a fresh folder named after the process id, so parallel test processes do not
// collide. The server is started on demand by serve(); until then server_ is 0 and pipe_ null,
// which TearDown relies on.
class CoverFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::path("velko-cover-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "covers");
    write(dir_ / "covers" / "cover art.png", cover_);
    write(dir_ / "covers" / "cover.png", cover_);  // the server does not decode escapes
  }
  void TearDown() override {
    // The guard matters because kill with pid 0 would signal the test's own process group. The
    // server is stopped before pclose, which waits for the child to end.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    if (pipe_ != nullptr) ::pclose(pipe_);
    fs::remove_all(dir_);
  }

  // Starts the TLS server in the covers folder; false when openssl is missing.
  bool serve() {
    const std::string d = dir_.string();
    // The self-signed certificate doubles as the authority handed to the client through ca(). The
    // alternative name carries the IP address, since the URL names the host by address.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + d + "/key.pem' -out '" + d +
        "/cert.pem' -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    // The shell prints its own pid and exec then keeps that pid for openssl, so the first line
    // read is the server's. Port 0 lets the system pick a free port.
    const std::string run = "cd '" + d + "/covers' && echo $$ && exec openssl s_server -accept 127.0.0.1:0 -cert '" +
                            d + "/cert.pem' -key '" + d + "/key.pem' -WWW 2>&1";
    pipe_ = ::popen(run.c_str(), "r");
    if (pipe_ == nullptr) return false;
    char line[256];
    if (std::fgets(line, sizeof line, pipe_) == nullptr) return false;
    server_ = std::atoi(line);
    while (std::fgets(line, sizeof line, pipe_) != nullptr) {
      const std::string text(line);
      if (auto at = text.find("ACCEPT 127.0.0.1:"); at != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + 17);
        return port_ > 0;
      }
    }
    return false;
  }
  std::string url(const std::string& name) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  std::string ca() const { return (dir_ / "cert.pem").string(); }

  fs::path dir_;
  std::vector<std::uint8_t> cover_ = bytes_of(50'000);
  FILE* pipe_ = nullptr;
  pid_t server_ = 0;
  int port_ = 0;
};

TEST_F(CoverFetch, LocalFiles) {
  const std::string base = "file://" + dir_.string();
  EXPECT_EQ(read_file_cover(base + "/covers/cover%20art.png", 8'000'000), cover_);
  EXPECT_EQ(fetch_cover(base + "/covers/cover%20art.png", 8'000'000), cover_);
  // The cap here is 49,999 for a file of 50,000 bytes, one too few.
  EXPECT_EQ(read_file_cover(base + "/covers/cover%20art.png", cover_.size() - 1), std::nullopt);  // too large
  EXPECT_EQ(read_file_cover(base + "/covers", 8'000'000), std::nullopt);                          // a folder
  write(dir_ / "empty.png", {});
  EXPECT_EQ(read_file_cover(base + "/empty.png", 8'000'000), std::nullopt);
  EXPECT_EQ(read_file_cover("file://covers/cover.png", 8'000'000), std::nullopt);  // not a path
  EXPECT_EQ(read_file_cover(base + "/covers/cover%00.png", 8'000'000), std::nullopt);
  EXPECT_EQ(fetch_cover("ftp://127.0.0.1/cover.png", 8'000'000), std::nullopt);
  EXPECT_EQ(fetch_cover("http://127.0.0.1:1/cover.png", 8'000'000), std::nullopt);
}

TEST_F(CoverFetch, HttpsDownloads) {
  // TearDown still runs after a skip and cleans up a server that got only partly started.
  if (!serve()) GTEST_SKIP() << "openssl s_server could not be started";
  const std::string address = url("cover.png");
  EXPECT_EQ(fetch_https_cover(address, 8'000'000, ca()), cover_);
  // The cap holds while receiving.
  EXPECT_EQ(fetch_https_cover(address, cover_.size() - 1, ca()), std::nullopt);
  // A certificate nobody vouches for is refused.
  EXPECT_EQ(fetch_https_cover(address, 8'000'000), std::nullopt);
  // Same port and authority as the download that worked; only the scheme differs.
  EXPECT_EQ(fetch_https_cover("http://127.0.0.1:" + std::to_string(port_) + "/cover.png", 8'000'000, ca()),
            std::nullopt);
}

}  // namespace
}  // namespace velko
