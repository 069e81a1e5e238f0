#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexal::server::testing {

// A plain TCP connection to the server on 127.0.0.1, for clients that misbehave on purpose:
// bytes go out exactly as given, and what comes back is read as it arrives.
class rawConnection {
 public:
  explicit rawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (fd_ >= 0 &&
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~rawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  rawConnection(const rawConnection&) = delete;
  rawConnection& operator=(const rawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  // False once the server has closed the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void finishSending() { ::shutdown(fd_, SHUT_WR); }

  // What arrives until the server closes the connection or `limit` has passed; `closed`
  // tells which.
  std::string readUntilClosed(std::chrono::milliseconds limit, bool* closed = nullptr) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (receive(until, text, ended)) {
    }
    if (closed) *closed = ended;
    return text;
  }

  // What arrives until `text` has, or `limit` has passed.
  std::string readUntil(std::string_view text, std::chrono::milliseconds limit) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    while (got.find(text) == std::string::npos && receive(until, got, ended)) {
    }
    return got;
  }

 private:
  // Appends what arrives before `until`; false once time ran out or the server closed the
  // connection, which sets `closed`.
  bool receive(std::chrono::steady_clock::time_point until, std::string& into, bool& closed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed = true;
      return false;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
};

}  // namespace vexal::server::testing
