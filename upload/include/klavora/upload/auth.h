#pragma once
// The credentials a service client attaches to every request.
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace klavora::upload {

struct Auth {
  // No credentials: the request goes out without any.
  struct None {};
  // The program's client key, sent in the header "x-tessil-client".
  struct ClientKey {
    std::string key;
  };
  // The account's access token, sent as "Authorization: Bearer <token>".
  struct Bearer {
    std::string token;
  };

  std::variant<None, ClientKey, Bearer> value;

  static Auth none() { return Auth{None{}}; }
  static Auth client_key(std::string key) { return Auth{ClientKey{std::move(key)}}; }
  static Auth bearer(std::string token) { return Auth{Bearer{std::move(token)}}; }
};

// Asked for new credentials after the service answered 401 to a request of the multipart upload.
// Returns the new credentials, or nothing when they can't be had. Runs on the thread of the call that
// got the 401 and may block.
using RefreshHook = std::function<std::optional<Auth>()>;

}  // namespace klavora::upload
