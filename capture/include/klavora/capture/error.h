#pragma once
// The capture engine's one error type. Every fallible operation of the engine returns its value or a
// CaptureError; its text is a short lower-case phrase fixed per variant.
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "klavora/base/result.h"

namespace klavora::capture {

class CaptureError {
 public:
  struct PermissionDenied {};
  struct Unsupported {
    std::string text;
  };
  struct DisplayNotFound {
    std::uint32_t id;
  };
  struct WindowNotFound {
    std::uint32_t id;
  };
  struct InvalidRegion {
    std::string text;
  };
  struct Capture {
    std::string text;
  };
  struct Recording {
    std::string text;
  };
  struct Timeout {
    std::string what;
  };  // names what was awaited
  // An input/output failure of the operating system: its own text, and its code when known.
  struct Io {
    std::error_code code;
    std::string text;
  };

  using Variant = std::variant<PermissionDenied, Unsupported, DisplayNotFound, WindowNotFound, InvalidRegion, Capture,
                               Recording, Timeout, Io>;

  CaptureError(Variant value) : value_(std::move(value)) {}

  static CaptureError permission_denied() { return {PermissionDenied{}}; }
  static CaptureError unsupported(std::string text) { return {Unsupported{std::move(text)}}; }
  static CaptureError display_not_found(std::uint32_t id) { return {DisplayNotFound{id}}; }
  static CaptureError window_not_found(std::uint32_t id) { return {WindowNotFound{id}}; }
  static CaptureError invalid_region(std::string text) { return {InvalidRegion{std::move(text)}}; }
  static CaptureError capture(std::string text) { return {Capture{std::move(text)}}; }
  static CaptureError recording(std::string text) { return {Recording{std::move(text)}}; }
  static CaptureError timeout(std::string what) { return {Timeout{std::move(what)}}; }
  static CaptureError io(std::error_code code) { return {Io{code, code.message()}}; }
  static CaptureError io(std::error_code code, std::string text) { return {Io{code, std::move(text)}}; }

  const Variant& value() const { return value_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }

  // The display form ("display 7 not found").
  std::string text() const;
  // The variant name and its payload ("DisplayNotFound(7)", "Capture(\"...\")").
  std::string debug() const;
  // The wrapped operating-system error of `Io`; none for every other variant.
  std::optional<std::error_code> cause() const;

 private:
  Variant value_;
};

template <class T>
using CaptureResult = Result<T, CaptureError>;

}  // namespace klavora::capture
