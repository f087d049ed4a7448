/*
 * Sends form POSTs through the program's HTTP transport and maps its failures to AuthError.
 * post_form returns an answer of any status, and check is the separate step that turns one outside
 * 200-299 into an error, so callers need both.
 */
#include "klavora/auth/http.h"

#include "klavora/base/text.h"
#include "klavora/net/http.h"
#include "url.h"

namespace klavora::auth {

struct HttpClient::Handle {
  net::http::Transport transport;
  std::chrono::milliseconds timeout{};
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The special members are defined here, where Handle is complete, because unique_ptr cannot delete
// an incomplete type. A moved-from client has no handle and must not be used to post.
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpClient, AuthError> HttpClient::create(std::chrono::milliseconds timeout) {
  auto transport = net::http::Transport::create();
  if (!transport) return fail(AuthError::http("cannot create an HTTP client"));
  return HttpClient(std::make_unique<Handle>(Handle{std::move(*transport), timeout}));
}

Result<HttpResponse, AuthError> HttpClient::post_form(const std::string& url, const std::string& body) {
  auto parsed = Url::parse(url);
  if (!parsed) return fail(AuthError::http("invalid URL: " + parsed.error()));
  // Tested before the request is built, so a refused URL never receives the form body.
  if (!parsed->is_https_or_loopback()) {
    return fail(AuthError::http("refusing a non-HTTPS URL (plain http is allowed only to loopback addresses)"));
  }
  net::http::Request request;
  request.method = net::http::Method::post;
  request.url = url;
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  request.body = body;
  request.timeout = handle_->timeout;
  auto answer = handle_->transport.send(request);
  if (!answer) return fail(AuthError::http(answer.error().text));
  return HttpResponse{answer->status, std::move(answer->body)};
}

Result<HttpClient, AuthError> http() { return HttpClient::create(kHttpTimeout); }

Result<HttpResponse, AuthError> check(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  // The body can hold any bytes, so it is made valid UTF-8 before it becomes error text.
  return fail(AuthError::status_error(response.status, text::to_valid_utf8(response.body)));
}

}  // namespace klavora::auth
