/*
 * Gives callers one view of an upload failure whichever alternative the error holds: the service's
 * status, the system error code, or a text to show.
 */
#include "klavora/upload/error.h"

namespace klavora::upload {

// Set for a Status alone; an Http failure yields nullopt.
std::optional<std::uint16_t> UploadError::status_code() const {
  if (const auto* s = get_if<Status>()) return s->code;
  return std::nullopt;
}

std::optional<std::error_code> UploadError::io_error() const {
  if (const auto* io = get_if<Io>()) return io->error;
  return std::nullopt;
}

std::string UploadError::text() const {
  struct Display {
    std::string operator()(const Status& s) const {
      return "service returned " + std::to_string(s.code) + ": " + s.body;
    }
    std::string operator()(const Http& h) const { return h.text; }
    std::string operator()(const Io& io) const { return io.error.message(); }
    std::string operator()(const Message& m) const { return m.text; }
    std::string operator()(const Cancelled&) const { return "upload cancelled"; }
  };
  // The visitor needs an overload for each alternative, or this doesn't compile.
  return std::visit(Display{}, value_);
}

}  // namespace klavora::upload
