#pragma once
// The program's one HTTPS client: a small blocking transport over libcurl, shared by every caller that
// talks to the sharing service, the sign-in server, the analytics endpoint or the update feed.
//
// What it always does, whatever the caller asks:
//  - TLS peer and host names are verified against the system trust store;
//  - redirects are never followed (a 3xx answer is handed back as it is);
//  - the address policy of klavora/net/address_policy.h: plain `http://` is refused unless the host is
//    a loopback address (127.0.0.0/8, ::1, "localhost"), and no proxy is used for loopback hosts;
//  - the whole exchange has a time-out, and the answer body is read only up to a bound;
//  - libcurl never raises signals (CURLOPT_NOSIGNAL);
//  - nothing is logged here: header values (credentials) and bodies never reach a log.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/base/result.h"

namespace klavora::net::http {

enum class Method { get, post, put, patch, del };

std::string_view method_name(Method method);

struct Header {
  std::string name;
  std::string value;
};

// Called while the request body goes out, with the bytes sent so far and the body's size.
// Returning false stops the transfer at once (ErrorKind::cancelled).
using TransferProgress = std::function<bool(std::uint64_t sent_bytes, std::uint64_t total_bytes)>;

// A body read piece by piece while it goes out (a part of a file, say), so it is never held whole.
struct StreamedBody {
  std::uint64_t size_bytes = 0;
  // Fills `out` with up to `room` bytes of the body from `offset` and returns how many it wrote (at
  // least one), or nothing when the body can't be read, which ends the request (ErrorKind::body_source).
  // May be asked for the same bytes again when the request has to be sent once more.
  std::function<std::optional<std::size_t>(std::uint64_t offset, char* out, std::size_t room)> read;
};

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{std::chrono::seconds(120)};
inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 4 * 1024 * 1024;

struct Request {
  Method method = Method::get;
  std::string url;
  // Sent as given. Values may hold credentials: the transport never logs them. A name or value holding
  // CR, LF or NUL is refused (ErrorKind::bad_request) so a value can't add headers of its own.
  std::vector<Header> headers;
  // Not owned: it must stay alive until send() returns. A POST, PUT or PATCH always carries a body (and
  // its Content-Length), even an empty one; GET and DELETE carry one only when it is not empty.
  std::string_view body;
  // Sent instead of `body` when set.
  std::optional<StreamedBody> streamed_body;
  // The whole exchange, connecting and sending the body included.
  std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;
  // Connecting alone (name lookup and TLS handshake included); zero leaves it to `timeout`.
  std::chrono::milliseconds connect_timeout{0};
  // Ends the exchange (ErrorKind::timeout) when fewer than 1 KiB arrive in this long; zero: never.
  // Counted in whole seconds, at least one.
  std::chrono::milliseconds stall_timeout{0};
  // At most this many bytes of the answer body are read; the rest is left unread (Response::body_cut).
  std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
  TransferProgress progress;
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;  // names in lower case, in the order received
  std::string body;             // at most Request::max_body_bytes bytes
  bool body_cut = false;        // the answer had more bytes than the bound; the rest was not read

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
  refused_url,  // not a URL, a scheme other than http/https, or plain http to a host that is not loopback
  bad_request,  // a header that can't be sent safely
  connect,      // name resolution or connection failed
  tls,          // handshake or certificate verification failed
  timeout,      // the exchange took longer than Request::timeout
  send,         // the connection failed while the request went out
  receive,      // the connection failed while the answer came in
  cut_short,    // the answer ended before the length it announced
  cancelled,    // the progress callback asked to stop
  too_large,    // get(): the answer body was longer than allowed
  body_source,  // the streamed body could not be read
  other,
};

struct Error {
  ErrorKind kind = ErrorKind::other;
  std::string text;
  // The answer's status when its status line had arrived before the failure.
  std::optional<std::uint16_t> status;
};

// The URL policy above, without sending anything.
Result<void, Error> check_url(std::string_view url);

// Percent-encodes every byte except the unreserved characters A-Z a-z 0-9 - . _ ~, so the result can
// stand as one path segment or one query value.
std::string percent_encode(std::string_view text);

// Holds reusable connections. Thread-safe: send() may be called from several threads at once (each
// call uses a connection of its own).
class Transport {
 public:
  static Result<Transport, Error> create();

  Transport(Transport&&) noexcept;
  Transport& operator=(Transport&&) noexcept;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  ~Transport();

  // Blocks until the answer has been read or the request failed. Any status is a Response;
  // only a failure to exchange the request is an Error.
  Result<Response, Error> send(const Request& request) const;

 private:
  struct Pool;
  explicit Transport(std::unique_ptr<Pool> pool);
  std::unique_ptr<Pool> pool_;
};

// A GET whose whole answer body must fit in `max_body_bytes`: a longer body is a `too_large` error
// (nothing of it is handed back), any status is a Response. For small documents and downloads.
Result<Response, Error> get(const Transport& transport, std::string url, std::size_t max_body_bytes,
                            std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

}  // namespace klavora::net::http
