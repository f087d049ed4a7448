/*
 * Provides the sockets for receiving the browser's redirect on this machine. A listener is bound,
 * made non-blocking and then polled through accept; each connection it yields goes through
 * prepare_connection, read_once and respond. Socket owns its descriptor throughout, so early
 * returns close it as well.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace klavora::auth {

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, assigning a socket to itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Result<LoopbackListener, AuthError> LoopbackListener::bind_any_port() {
  LoopbackListener listener;
  listener.socket_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.socket_.fd() < 0) return fail(AuthError::from_errno(errno));

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below reads back which one it took.
  address.sin_port = 0;
  if (::bind(listener.socket_.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.socket_.fd(), 16) != 0) {
    // errno is read while the return value is built, before the listener's destructor calls close,
    // which could change it.
    return fail(AuthError::from_errno(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.socket_.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail(AuthError::from_errno(errno));
  }
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

Result<void, AuthError> LoopbackListener::set_nonblocking() {
  int flags = ::fcntl(socket_.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(socket_.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(AuthError::from_errno(errno));
  return {};
}

Result<std::optional<Socket>, AuthError> LoopbackListener::accept(std::chrono::milliseconds wait) {
  pollfd p{socket_.fd(), POLLIN, 0};
  // A negative wait becomes 0, because poll takes a negative time-out to mean no limit.
  int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
  if (ready < 0 && errno != EINTR) return fail(AuthError::from_errno(errno));
  // Also tried when poll timed out or was interrupted, so the listener must already be
  // non-blocking: accept4 then fails with EAGAIN, where a blocking one would wait on past `wait`.
  int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) return std::optional<Socket>(Socket(fd));
  // Nothing waiting, or a connection the peer gave up before it was taken: keep waiting.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
    return std::optional<Socket>();
  }
  return fail(AuthError::from_errno(errno));
}

bool prepare_connection(const Socket& connection, std::chrono::milliseconds read_timeout) {
  int flags = ::fcntl(connection.fd(), F_GETFL);
  // Receive time-outs need a blocking socket; a non-blocking one would return at once when no data
  // is there yet.
  if (flags >= 0) ::fcntl(connection.fd(), F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{};
  // Split into seconds and microseconds: 1500 ms gives 1 and 500000. A time-out of 0 ms would mean
  // waiting without limit.
  tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
  // Answers are small, but a peer that never reads must not hold the sign-in either.
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return ::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::optional<std::string> read_once(const Socket& connection, std::size_t max_bytes) {
  std::string buffer(max_bytes, '\0');
  ssize_t n;
  do {
    n = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  // Only an error gives none; a peer that closed without sending gives an empty string. The data
  // may be just the first part of what the peer sends.
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

void respond(const Socket& connection, std::string_view status, std::string_view html_body) {
  std::string answer;
  answer += "HTTP/1.1 ";
  answer += status;
  answer += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  answer += std::to_string(html_body.size());
  answer += "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
  answer += html_body;
  std::size_t sent = 0;
  while (sent < answer.size()) {
    // send may take only part of the answer, so the loop goes on from `sent`. MSG_NOSIGNAL makes a
    // closed connection an error here instead of a SIGPIPE, which would end the process by
    // default.
    ssize_t n = ::send(connection.fd(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
  // Tell the browser the answer is complete before the socket goes.
  ::shutdown(connection.fd(), SHUT_WR);
}

}  // namespace klavora::auth
