#pragma once
// The error of every call of the sharing service client.
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace klavora::upload {

class UploadError {
 public:
  // The service answered with a status outside 200-299. `body` is the answer's text, cut to a bound
  // (empty when it could not be read).
  struct Status {
    std::uint16_t code = 0;
    std::string body;
  };
  // The request could not be built, sent or answered (connection, TLS, time-out), or a success answer
  // did not decode. `text` is the HTTP client's own.
  struct Http {
    std::string text;
  };
  // A local file could not be opened or read; the error keeps the system's error number.
  struct Io {
    std::error_code error;
  };
  // The client refused on its own ("empty file", a side file over its limit, an unusable id).
  struct Message {
    std::string text;
  };
  // The progress callback of an upload asked to stop.
  struct Cancelled {};

  using Variant = std::variant<Status, Http, Io, Message, Cancelled>;

  UploadError(Status v) : value_(std::move(v)) {}
  UploadError(Http v) : value_(std::move(v)) {}
  UploadError(Io v) : value_(std::move(v)) {}
  UploadError(Message v) : value_(std::move(v)) {}
  UploadError(Cancelled v) : value_(v) {}

  const Variant& value() const { return value_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }

  // The status code of a Status error.
  std::optional<std::uint16_t> status_code() const;
  // The system error of an Io error (compare with std::errc::no_such_file_or_directory, ...).
  std::optional<std::error_code> io_error() const;

  // The display text: "service returned {code}: {body}", the HTTP client's text, the system's text,
  // the message, or "upload cancelled". Logs write this text, never the structure.
  std::string text() const;

 private:
  Variant value_;
};

inline std::string to_string(const UploadError& error) { return error.text(); }

}  // namespace klavora::upload
