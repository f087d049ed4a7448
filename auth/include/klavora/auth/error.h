#pragma once
// The sign-in module's error. `text()` is what the user sees and what the log's `error` field holds.
#include <cstdint>
#include <string>

namespace klavora::auth {

struct AuthError {
  enum class Kind {
    http,       // the HTTP client's own text (transport failure, unreadable answer, refused URL)
    io,         // the operating system's text (loopback listener)
    timeout,    // the browser never came back
    cancelled,  // the sign-in service answered the callback with an error
    status,     // the token endpoint answered outside 200-299
    message,    // a text of its own
  };

  Kind kind = Kind::message;
  std::uint16_t status = 0;  // Kind::status only
  // http, io, message: the whole text; cancelled: the reason; status: the answer's body.
  std::string detail;

  static AuthError http(std::string text) { return {Kind::http, 0, std::move(text)}; }
  static AuthError io(std::string text) { return {Kind::io, 0, std::move(text)}; }
  static AuthError timeout() { return {Kind::timeout, 0, {}}; }
  static AuthError cancelled(std::string reason) { return {Kind::cancelled, 0, std::move(reason)}; }
  static AuthError status_error(std::uint16_t status, std::string body) {
    return {Kind::status, status, std::move(body)};
  }
  static AuthError message(std::string text) { return {Kind::message, 0, std::move(text)}; }
  // An operating-system error number as an `io` error.
  static AuthError from_errno(int error_number);

  // "sign-in timed out waiting for the browser", "sign-in was cancelled: <reason>",
  // "the sign-in service answered <status>: <body>", else the detail alone.
  std::string text() const;

  // True when a failed refresh means the session is gone and the user has to sign in again: the token
  // endpoint answered 400 or 401, the sign-in was cancelled, or there was no refresh token.
  bool is_rejection() const;

  bool operator==(const AuthError&) const = default;
};

}  // namespace klavora::auth
