#include "klavora/auth/http.h"

#include <curl/curl.h>

#include <mutex>

#include "klavora/base/text.h"
#include "url.h"

namespace klavora::auth {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

struct HttpClient::Handle {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, curl_easy_cleanup};
  std::chrono::milliseconds timeout{};
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpClient, AuthError> HttpClient::create(std::chrono::milliseconds timeout) {
  global_init_once();
  auto handle = std::make_unique<Handle>();
  handle->curl.reset(curl_easy_init());
  if (!handle->curl) return fail(AuthError::http("cannot create an HTTP client"));
  handle->timeout = timeout;
  return HttpClient(std::move(handle));
}

Result<HttpResponse, AuthError> HttpClient::post_form(const std::string& url, const std::string& body) {
  // The URL is parsed once, checked, and that same parse is what libcurl connects to.
  auto parsed = Url::parse(url);
  if (!parsed) return fail(AuthError::http("invalid URL: " + parsed.error()));
  if (!parsed->is_https_or_loopback()) {
    return fail(AuthError::http("refusing a non-HTTPS URL (plain http is allowed only to loopback addresses)"));
  }

  CURL* c = handle_->curl.get();
  curl_easy_reset(c);
  curl_slist* list = nullptr;
  list = curl_slist_append(list, "content-type: application/x-www-form-urlencoded");
  list = curl_slist_append(list, "Expect:");  // small bodies: no 100-continue round trip
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  std::string answer;
  curl_easy_setopt(c, CURLOPT_CURLU, parsed->handle());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(handle_->timeout.count()));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);

  CURLcode rc = curl_easy_perform(c);
  // The request's body and headers belong to this call only.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_CURLU, nullptr);
  if (rc != CURLE_OK) return fail(AuthError::http(curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<std::uint16_t>(status), std::move(answer)};
}

Result<HttpClient, AuthError> http() { return HttpClient::create(kHttpTimeout); }

Result<HttpResponse, AuthError> check(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  return fail(AuthError::status_error(response.status, text::to_valid_utf8(response.body)));
}

}  // namespace klavora::auth
