/*
 * Turns the error variant in value_ into a readable message, a debug form that names the
 * alternative, and the system error code behind it. The two string forms go through std::visit
 * with a local Visitor that has one overload per alternative, so a newly added alternative needs
 * an overload in both. The cause is looked up directly, since a single alternative carries a code.
 */
#include "klavora/capture/error.h"

#include "debug_text.h"

namespace klavora::capture {
std::string CaptureError::text() const {
  struct Visitor {
    std::string operator()(const PermissionDenied&) const { return "screen recording permission not granted"; }
    std::string operator()(const Unsupported& e) const { return e.text; }
    std::string operator()(const DisplayNotFound& e) const { return "display " + std::to_string(e.id) + " not found"; }
    std::string operator()(const WindowNotFound& e) const { return "window " + std::to_string(e.id) + " not found"; }
    std::string operator()(const InvalidRegion& e) const { return "invalid capture region: " + e.text; }
    std::string operator()(const Capture& e) const { return "capture failed: " + e.text; }
    std::string operator()(const Recording& e) const { return "recording failed: " + e.text; }
    std::string operator()(const Timeout& e) const { return "timed out waiting for " + e.what; }
    std::string operator()(const Io& e) const { return e.text; }
  };
  return std::visit(Visitor{}, value_);
}

std::string CaptureError::debug() const {
  struct Visitor {
    std::string operator()(const PermissionDenied&) const { return "PermissionDenied"; }
    std::string operator()(const Unsupported& e) const { return "Unsupported(" + debug_quoted(e.text) + ")"; }
    std::string operator()(const DisplayNotFound& e) const { return "DisplayNotFound(" + std::to_string(e.id) + ")"; }
    std::string operator()(const WindowNotFound& e) const { return "WindowNotFound(" + std::to_string(e.id) + ")"; }
    std::string operator()(const InvalidRegion& e) const { return "InvalidRegion(" + debug_quoted(e.text) + ")"; }
    std::string operator()(const Capture& e) const { return "Capture(" + debug_quoted(e.text) + ")"; }
    std::string operator()(const Recording& e) const { return "Recording(" + debug_quoted(e.text) + ")"; }
    std::string operator()(const Timeout& e) const { return "Timeout(" + debug_quoted(e.what) + ")"; }
    std::string operator()(const Io& e) const {
      // The number comes from the stored code and the message from the stored text, so the two can
      // differ: an error made from a default std::error_code plus a text, as write_png does, shows
      // code 0 beside that text.
      return "Io(Os { code: " + std::to_string(e.code.value()) + ", message: " + debug_quoted(e.text) + " })";
    }
  };
  return std::visit(Visitor{}, value_);
}

std::optional<std::error_code> CaptureError::cause() const {
  // get_if gives null for the other alternatives, which yields an empty optional. A returned code
  // can still be zero, so test the optional itself to learn whether this is an Io error.
  if (const auto* io = std::get_if<Io>(&value_)) return io->code;
  return std::nullopt;
}

}  // namespace klavora::capture
