#pragma once
// The sign-in's listener on 127.0.0.1 and its one-answer connections.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/auth/error.h"
#include "klavora/base/result.h"

namespace klavora::auth {

// An owned socket descriptor, closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  int fd() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 at a port the system picks.
  static Result<LoopbackListener, AuthError> bind_any_port();
  std::uint16_t port() const { return port_; }
  Result<void, AuthError> set_nonblocking();
  // Waits up to `wait` for a connection. None when nothing arrived.
  Result<std::optional<Socket>, AuthError> accept(std::chrono::milliseconds wait);
  void close() { socket_ = Socket(); }

 private:
  Socket socket_;
  std::uint16_t port_ = 0;
};

// Makes the connection blocking with a read time-out; false when the time-out could not be set.
bool prepare_connection(const Socket& connection, std::chrono::milliseconds read_timeout);

// One read of at most `max_bytes`; none on a read error (the time-out included).
std::optional<std::string> read_once(const Socket& connection, std::size_t max_bytes);

// Writes one answer ("HTTP/1.1 <status>", an HTML content type, the body's length, no caching,
// "Connection: close"); write errors are ignored.
void respond(const Socket& connection, std::string_view status, std::string_view html_body);

}  // namespace klavora::auth
