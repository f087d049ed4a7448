/*
 * Sends one POST request and reports only the HTTP status, either directly or through a reusable
 * function object with a fixed time-out.
 */
#include "account/curl_post.h"

#include "klavora/net/http.h"

namespace klavora::app::analytics {
namespace {

// The endpoint's answer is not read, only its status.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

}  // namespace

Result<int> curl_post(const std::string& url, const std::string& body, const Headers& headers,
                      std::chrono::milliseconds timeout) {
  // The check comes before a transport is created, so a refused URL causes no network traffic.
  // Every error text other than "invalid URL" is reported as a non-HTTPS address.
  if (auto checked = net::http::check_url(url); !checked) {
    return fail(checked.error().text == "invalid URL" ? "invalid URL" : "refusing a non-HTTPS URL");
  }
  auto transport = net::http::Transport::create();
  if (!transport) return fail("cannot create an HTTP client");
  net::http::Request request;
  request.method = net::http::Method::post;
  request.url = url;
  for (const auto& [name, value] : headers) request.headers.push_back({name, value});
  request.body = body;
  request.timeout = timeout;
  request.max_body_bytes = kMaxAnswerBytes;
  auto answer = transport->send(request);
  if (!answer) return fail(answer.error().text);
  // A status such as 500 is still a successful result here; callers have to look at the number
  // themselves.
  return static_cast<int>(answer->status);
}

Poster make_curl_poster(std::chrono::milliseconds timeout) {
  // The time-out is captured by value, so the returned function can outlive this call.
  return [timeout](const std::string& url, const std::string& body, const Headers& headers) {
    return curl_post(url, body, headers, timeout);
  };
}

}  // namespace klavora::app::analytics
