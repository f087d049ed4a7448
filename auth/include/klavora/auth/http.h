#pragma once
// The sign-in module's form POSTs to the token endpoint, over the program's HTTPS client
// (klavora/net/http.h): TLS peer and host are always verified, redirects are not followed, and plain
// http is refused except to a loopback host.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "klavora/auth/error.h"
#include "klavora/base/result.h"

namespace klavora::auth {

inline constexpr std::chrono::milliseconds kHttpTimeout{30'000};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
 public:
  // `timeout` bounds each whole request (connect, send, read the answer).
  static Result<HttpClient, AuthError> create(std::chrono::milliseconds timeout = kHttpTimeout);
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // POST `body` as application/x-www-form-urlencoded. Any answer status is a response; a refused URL
  // or a transport failure is an `http` error.
  Result<HttpResponse, AuthError> post_form(const std::string& url, const std::string& body);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A new client with the 30 s request time-out.
Result<HttpClient, AuthError> http();

// The response when its status is 200-299, else a `status` error carrying the body as text.
Result<HttpResponse, AuthError> check(HttpResponse response);

// application/x-www-form-urlencoded: pairs in order joined by "&", key and value by "="; letters,
// digits, "*", "-", ".", "_" kept, a space as "+", every other byte as "%XX" (upper case).
std::string form_body(const FormPairs& pairs);

}  // namespace klavora::auth
