/*
 * Puts sign-in errors into words and decides which of them mean that the session is over, going by
 * the kind, the status and, for a message, its opening words.
 */
#include "klavora/auth/error.h"

#include <system_error>

namespace klavora::auth {

AuthError AuthError::from_errno(int error_number) { return io(std::system_category().message(error_number)); }

std::string AuthError::text() const {
  switch (kind) {
    case Kind::timeout: return "sign-in timed out waiting for the browser";
    case Kind::cancelled: return "sign-in was cancelled: " + detail;
    case Kind::status: return "the sign-in service answered " + std::to_string(status) + ": " + detail;
    case Kind::http:
    case Kind::io:
    case Kind::message: return detail;
  }
  return detail;
}

bool AuthError::is_rejection() const {
  switch (kind) {
    case Kind::status: return status == 400 || status == 401;
    case Kind::cancelled: return true;
    // Matches on the wording, so the error raised for a missing refresh token must keep this
    // beginning.
    case Kind::message: return detail.starts_with("no refresh token");
    case Kind::http:
    case Kind::io:
    case Kind::timeout: return false;
  }
  return false;
}

}  // namespace klavora::auth
